// Field objects: typed access to one column of a table component's current row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/format/field.h"
#include "engine/format/record.h"

namespace tables {

class TTable;
class TIntegerField;
class TDateField;
class TStringField;
class TMemoField;

// What a view does with each kind of field object: every field class calls its own Visit, so a
// view that shows or edits fields handles every class there is (a new class needs a new Visit,
// which every view then has to give).
class FieldVisitor {
 public:
  virtual ~FieldVisitor() = default;
  virtual void Visit(TIntegerField& field) = 0;
  virtual void Visit(TDateField& field) = 0;
  virtual void Visit(TStringField& field) = 0;
  virtual void Visit(TMemoField& field) = 0;
};

// The field types of the class library, as the table components name column kinds.
enum class TFieldType {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftShortint, ftByte, ftWideMemo,
};

// "Integer", "SmallInt", "Memo", ... as messages name them.
const char* FieldTypeName(TFieldType t);
// The field type a Paradox column kind gives.
TFieldType FieldTypeOfColumn(const px::Field& column);

// Days between 30 December 1899 (date-time 0) and 1 January 0001 counted as day 1.
constexpr int64_t kDateTimeEpochDay = 693594;

class TField {
 public:
  TField(std::string name, std::string field_name, TFieldType type, int size)
      : name_(std::move(name)), field_name_(std::move(field_name)), data_type_(type), size_(size),
        declared_size_(size) {}
  virtual ~TField() = default;

  const std::string& Name() const { return name_; }            // component name
  const std::string& FieldName() const { return field_name_; }
  TFieldType DataType() const { return data_type_; }
  int Size() const { return size_; }
  TTable* DataSet() const { return dataset_; }
  int column() const { return column_; }
  // Field types this class accepts from a column.
  virtual bool Accepts(TFieldType t) const = 0;
  // Text shown in a grid cell.
  virtual std::u16string DisplayText() const = 0;
  // Calls the visitor's Visit for this field's class.
  virtual void Accept(FieldVisitor& visitor) = 0;
  bool IsNull() const;
  // Makes the pending row's value blank (the table must be editing or inserting).
  void Clear() { Store(px::Value::Null()); }

 protected:
  friend class TTable;
  // Called when the table opens, with the column bound.
  virtual void Bind([[maybe_unused]] const px::Field& column) {}
  const px::Value& Current() const;
  void Store(px::Value v);
  const px::Field& Column() const;

  std::string name_;
  std::string field_name_;
  TFieldType data_type_;
  int size_;
  int declared_size_;
  TTable* dataset_ = nullptr;
  int column_ = -1;
};

class TIntegerField : public TField {
 public:
  TIntegerField(std::string name, std::string field_name)
      : TField(std::move(name), std::move(field_name), TFieldType::ftInteger, 0) {}
  bool Accepts(TFieldType t) const override;
  std::u16string DisplayText() const override;
  void Accept(FieldVisitor& visitor) override { visitor.Visit(*this); }
  // A blank reads as 0; writing 0 stores 0.
  int32_t IntegerValue() const;
  void SetIntegerValue(int32_t v);
};

class TDateField : public TField {
 public:
  TDateField(std::string name, std::string field_name)
      : TField(std::move(name), std::move(field_name), TFieldType::ftDate, 0) {}
  bool Accepts(TFieldType t) const override;
  std::u16string DisplayText() const override;
  void Accept(FieldVisitor& visitor) override { visitor.Visit(*this); }
  // Days since 30 December 1899, the fraction the time of day; a blank reads as 0.
  double DateTimeValue() const;
  void SetDateTimeValue(double v);
};

class TStringField : public TField {
 public:
  TStringField(std::string name, std::string field_name, int size)
      : TField(std::move(name), std::move(field_name), TFieldType::ftString, size) {}
  bool Accepts(TFieldType t) const override;
  std::u16string DisplayText() const override;
  void Accept(FieldVisitor& visitor) override { visitor.Visit(*this); }
  std::u16string TextValue() const;
  void SetTextValue(const std::u16string& v);
  // Takes the source field's text as SetTextValue(source.TextValue()) would, but without the
  // detour through UTF-16: between tables of one code page the bytes are copied unchanged (as
  // memos are), also those the ANSI code page leaves undefined; else converted through ANSI.
  void CopyText(const TStringField& source);
  // The text's bytes in the table's code page ("" for a blank).
  std::string Bytes() const;

 protected:
  void Bind(const px::Field& column) override;
};

class TMemoField : public TField {
 public:
  TMemoField(std::string name, std::string field_name, int size = 240)
      : TField(std::move(name), std::move(field_name), TFieldType::ftMemo, size) {}
  TFieldType BlobType() const { return TFieldType::ftMemo; }
  bool Accepts(TFieldType t) const override;
  std::u16string DisplayText() const override;
  void Accept(FieldVisitor& visitor) override { visitor.Visit(*this); }
  // The memo's bytes in the table's code page ("" for an empty memo).
  std::string Bytes() const;
  // The same into *out, whose storage is kept from one read to the next.
  void ReadBytes(std::string* out) const;
  // Whether the memo is empty, and its length, without reading it.
  bool IsEmpty() const;
  uint64_t Length() const;
  std::u16string TextValue() const;
  // Empties this memo, then writes the source memo's bytes, converted from the source table's
  // code page to the destination's through ANSI (unchanged when both are the same).
  void CopyMemo(const TMemoField& source);
  // The same, for a source whose value the caller has just read into `read` (source.ReadBytes):
  // the write uses those bytes instead of copying them from the source's memo file again.
  void CopyMemo(const TMemoField& source, std::shared_ptr<const std::string> read);

 protected:
  void Bind(const px::Field& column) override;

 private:
  // Where the engine holds the current value for a write elsewhere to copy it from; null when
  // it is to be read (see px::Table::BlobOriginOf).
  // `read`: the value as the caller has just read it (px::BlobOrigin::bytes).
  std::shared_ptr<const px::BlobOrigin> Origin(std::shared_ptr<const std::string> read = nullptr) const;
};

}  // namespace tables
