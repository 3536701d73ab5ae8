/*
 * Connects field objects to the current or pending row of their TTable. Reads go through
 * ColumnValue and writes through SetPending, so a field works only once its table has bound it and
 * opened the engine table. Each field kind converts between the engine's stored values and the
 * form callers use: integers with a range check, day numbers, code-page text cut to the field's
 * size, and memos that may be copied by reference to another memo file. The type-name mapping also
 * feeds the memo display text.
 */
#include "tables/fields.h"

#include <cmath>
#include <cstdio>

#include "tables/dataset.h"
#include "tables/errors.h"
#include "tables/text.h"

namespace tables {

// Returns display names, which for some types differ from the enumerator: ftOraBlob gives
// "HugeBlob". A value outside the switch gives "Unknown".
const char* FieldTypeName(TFieldType t) {
  switch (t) {
    case TFieldType::ftUnknown: return "Unknown";
    case TFieldType::ftString: return "String";
    case TFieldType::ftSmallint: return "SmallInt";
    case TFieldType::ftInteger: return "Integer";
    case TFieldType::ftWord: return "Word";
    case TFieldType::ftBoolean: return "Boolean";
    case TFieldType::ftFloat: return "Float";
    case TFieldType::ftCurrency: return "Currency";
    case TFieldType::ftBCD: return "BCD";
    case TFieldType::ftDate: return "Date";
    case TFieldType::ftTime: return "Time";
    case TFieldType::ftDateTime: return "DateTime";
    case TFieldType::ftBytes: return "Bytes";
    case TFieldType::ftVarBytes: return "VarBytes";
    case TFieldType::ftAutoInc: return "AutoInc";
    case TFieldType::ftBlob: return "Blob";
    case TFieldType::ftMemo: return "Memo";
    case TFieldType::ftGraphic: return "Graphic";
    case TFieldType::ftFmtMemo: return "FmtMemo";
    case TFieldType::ftParadoxOle: return "ParadoxOle";
    case TFieldType::ftDBaseOle: return "dBaseOle";
    case TFieldType::ftTypedBinary: return "TypedBinary";
    case TFieldType::ftCursor: return "Cursor";
    case TFieldType::ftFixedChar: return "FixedChar";
    case TFieldType::ftWideString: return "WideString";
    case TFieldType::ftLargeint: return "LargeInt";
    case TFieldType::ftADT: return "ADT";
    case TFieldType::ftArray: return "Array";
    case TFieldType::ftReference: return "Reference";
    case TFieldType::ftDataSet: return "DataSet";
    case TFieldType::ftOraBlob: return "HugeBlob";
    case TFieldType::ftOraClob: return "HugeClob";
    case TFieldType::ftVariant: return "Variant";
    case TFieldType::ftInterface: return "Interface";
    case TFieldType::ftIDispatch: return "IDispatch";
    case TFieldType::ftGuid: return "Guid";
    case TFieldType::ftTimeStamp: return "SQLTimeStamp";
    case TFieldType::ftFMTBcd: return "FMTBcd";
    case TFieldType::ftShortint: return "Shortint";
    case TFieldType::ftByte: return "Byte";
    case TFieldType::ftWideMemo: return "WideMemo";
  }
  return "Unknown";
}

TFieldType FieldTypeOfColumn(const px::Field& c) {
  switch (c.type) {
    // An alpha column of size 0 maps to ftUnknown, as does any engine type not listed.
    case px::FieldType::kAlpha: return c.size > 0 ? TFieldType::ftString : TFieldType::ftUnknown;
    case px::FieldType::kDate: return TFieldType::ftDate;
    case px::FieldType::kShort: return TFieldType::ftSmallint;
    case px::FieldType::kLong: return TFieldType::ftInteger;
    case px::FieldType::kCurrency: return TFieldType::ftCurrency;
    case px::FieldType::kNumber: return TFieldType::ftFloat;
    case px::FieldType::kLogical: return TFieldType::ftBoolean;
    case px::FieldType::kMemo: return TFieldType::ftMemo;
    case px::FieldType::kBinary: return TFieldType::ftBlob;
    case px::FieldType::kFormattedMemo: return TFieldType::ftFmtMemo;
    case px::FieldType::kOle: return TFieldType::ftParadoxOle;
    case px::FieldType::kGraphic: return TFieldType::ftGraphic;
    case px::FieldType::kTime: return TFieldType::ftTime;
    case px::FieldType::kTimestamp: return TFieldType::ftDateTime;
    case px::FieldType::kAutoIncrement: return TFieldType::ftAutoInc;
    case px::FieldType::kBcd: return TFieldType::ftBCD;
    case px::FieldType::kBytes: return TFieldType::ftBytes;
  }
  return TFieldType::ftUnknown;
}

bool TField::IsNull() const { return Current().null; }

// While editing or inserting this is the pending value, so a read after Store sees the stored
// value before the row is posted.
const px::Value& TField::Current() const { return dataset_->ColumnValue(column_); }

void TField::Store(px::Value v) { dataset_->SetPending(column_, std::move(v)); }

// engine() is nullptr while the table is closed, so Column and every caller of it need an open
// table.
const px::Field& TField::Column() const { return dataset_->engine()->fields()[size_t(column_)]; }

// --- integers

bool TIntegerField::Accepts(TFieldType t) const {
  return t == TFieldType::ftInteger || t == TFieldType::ftSmallint || t == TFieldType::ftWord ||
         t == TFieldType::ftAutoInc || t == TFieldType::ftShortint || t == TFieldType::ftByte;
}

int32_t TIntegerField::IntegerValue() const {
  const px::Value& v = Current();
  return v.null ? 0 : int32_t(v.integer);
}

void TIntegerField::SetIntegerValue(int32_t v) {
  const px::Field& c = Column();
  // The short bounds are symmetric, so -32768 is refused: setting 40000 or -32768 on a short
  // column throws "... The allowed range is -32767 to 32767". For other columns only INT32_MIN
  // falls outside.
  const int64_t lo = c.type == px::FieldType::kShort ? -32767 : -2147483647LL;
  const int64_t hi = c.type == px::FieldType::kShort ? 32767 : 2147483647LL;
  if (v < lo || v > hi)
    throw EDatabaseError(std::to_string(v) + " is not a valid value for field '" + field_name_ +
                         "'. The allowed range is " + std::to_string(lo) + " to " + std::to_string(hi));
  Store(px::Value::Int(v));
}

std::u16string TIntegerField::DisplayText() const {
  const px::Value& v = Current();
  return v.null ? u"" : Utf8ToUtf16(std::to_string(v.integer));
}

// --- dates

bool TDateField::Accepts(TFieldType t) const {
  return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime;
}

double TDateField::DateTimeValue() const {
  const px::Value& v = Current();
  if (v.null) return 0;
  switch (Column().type) {
    // Date columns store a day number, returned as days from kDateTimeEpochDay. Time columns store
    // milliseconds of the day, so 43200000 gives 0.5. Timestamps store milliseconds counted from
    // day zero of the same numbering.
    case px::FieldType::kDate: return double(v.integer - kDateTimeEpochDay);
    case px::FieldType::kTime: return double(v.integer) / 86400000.0;
    case px::FieldType::kTimestamp: return v.number / 86400000.0 - double(kDateTimeEpochDay);
    default: return 0;
  }
}

void TDateField::SetDateTimeValue(double v) {
  // floor splits whole days from the time of day, even for negative values. 2.75 gives day 2 and
  // 0.75 of a day, stored as 64800000 ms on a time column; -0.25 gives day -1 and 0.75. Date
  // columns keep only the day, and time columns keep only the fraction.
  const double day = std::floor(v);
  switch (Column().type) {
    case px::FieldType::kDate: Store(px::Value::Int(int64_t(day) + kDateTimeEpochDay)); break;
    case px::FieldType::kTime: Store(px::Value::Int(int64_t(std::llround((v - day) * 86400000.0)))); break;
    case px::FieldType::kTimestamp: Store(px::Value::Float((day + kDateTimeEpochDay) * 86400000.0)); break;
    default: break;
  }
}

std::u16string TDateField::DisplayText() const {
  const px::Value& v = Current();
  if (v.null) return u"";
  double dt = DateTimeValue();
  int y, m, d;
  // The day is shown first, as dd/mm/yyyy with zero padding.
  px::CivilFromDayNumber(int64_t(std::floor(dt)) + kDateTimeEpochDay, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d, m, y);
  return Utf8ToUtf16(buf);
}

// --- strings

bool TStringField::Accepts(TFieldType t) const {
  return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftGuid;
}

// The field's size is the smaller of its declared size and the column's length.
void TStringField::Bind(const px::Field& column) {
  size_ = declared_size_;
  if (column.length < size_) size_ = column.length;
}

std::u16string TStringField::TextValue() const {
  const px::Value& v = Current();
  if (v.null) return u"";
  return TableToText(v.bytes, dataset_->engine()->code_page());
}

void TStringField::SetTextValue(const std::u16string& v) {
  // The text is converted and cut to size_, then cut again to the column's length. An empty result
  // is stored as null, so setting "" clears the field.
  std::string bytes = TextToTable(v, dataset_->engine()->code_page(), size_t(size_));
  if (bytes.size() > Column().length) bytes.resize(Column().length);
  Store(bytes.empty() ? px::Value::Null() : px::Value::Bytes(bytes));
}

std::string TStringField::Bytes() const {
  const px::Value& v = Current();
  return v.null ? std::string() : v.bytes;
}

void TStringField::CopyText(const TStringField& source) {
  const px::Value& v = source.Current();
  std::string bytes = v.null ? std::string() : v.bytes;
  const uint16_t from = source.dataset_->engine()->code_page(), to = dataset_->engine()->code_page();
  // With one code page the bytes are only cut, never converted.
  if (from == to) {
    if (bytes.size() > size_t(size_)) bytes.resize(size_t(size_));
  } else {
    // Cut in ANSI, as a written text is, then into the destination's code page.
    bytes = TableToTable(bytes, from, kAnsiCodePage);
    if (bytes.size() > size_t(size_)) bytes.resize(size_t(size_));
    bytes = TableToTable(bytes, kAnsiCodePage, to);
  }
  // Conversion through ANSI can change the byte count, so the result is cut to the column's length
  // once more.
  if (bytes.size() > Column().length) bytes.resize(Column().length);
  Store(bytes.empty() ? px::Value::Null() : px::Value::Bytes(bytes));
}

std::u16string TStringField::DisplayText() const { return TextValue(); }

// --- memos

bool TMemoField::Accepts(TFieldType t) const {
  switch (t) {
    case TFieldType::ftMemo: case TFieldType::ftBlob: case TFieldType::ftFmtMemo:
    case TFieldType::ftGraphic: case TFieldType::ftParadoxOle: case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary: case TFieldType::ftOraBlob: case TFieldType::ftOraClob:
    case TFieldType::ftWideMemo:
      return true;
    default:
      return false;
  }
}

void TMemoField::Bind(const px::Field& column) { size_ = column.leader(); }

std::string TMemoField::Bytes() const { return dataset_->ReadMemoBytes(column_); }

void TMemoField::ReadBytes(std::string* out) const { dataset_->ReadMemoBytes(column_, out); }

bool TMemoField::IsEmpty() const { return Length() == 0; }

uint64_t TMemoField::Length() const { return dataset_->MemoLength(column_); }

std::u16string TMemoField::TextValue() const {
  return TableToText(Bytes(), dataset_->engine()->code_page());
}

void TMemoField::CopyMemo(const TMemoField& source) { CopyMemo(source, nullptr); }

void TMemoField::CopyMemo(const TMemoField& source, std::shared_ptr<const std::string> read) {
  TTable* t = dataset_;
  // Only a row being edited or inserted takes a value; otherwise this throws "<table name>:
  // Dataset not in edit or insert mode".
  if (t->State() != TDataSetState::dsEdit && t->State() != TDataSetState::dsInsert)
    throw EDatabaseError(t->Name(), "Dataset not in edit or insert mode");
  const uint16_t from = source.dataset_->engine()->code_page(), to = t->engine()->code_page();
  // Between tables of one code page a value the source holds in blocks of its own is not read
  // here: the write copies it from the source's memo file (see px::BlobOrigin).
  std::shared_ptr<const px::BlobOrigin> origin = from == to ? source.Origin(read) : nullptr;
  if (origin) {
    // A reference is stored unless this memo already keeps a stored value of the same length. In
    // that case the bytes are compared below, and an equal value is kept instead of copied.
    if (!(Current().keep_blob && Length() == origin->length)) {
      Store(px::Value::Stored(std::move(origin)));
      return;
    }
  }
  // read, when given, holds the source's bytes already read by the caller, so they are not read a
  // second time.
  std::string bytes = TableToTable(read ? *read : source.Bytes(), from, to);
  // A memo that already holds exactly these bytes keeps its stored copy: the row is written all
  // the same, and the memo file is spared a new copy of the same text.
  if (Current().keep_blob && Length() == bytes.size() && Bytes() == bytes) {
    Store(Current());
    return;
  }
  // An empty source clears this memo to null.
  Store(bytes.empty() ? px::Value::Null() : px::Value::Bytes(std::move(bytes)));
}

std::shared_ptr<const px::BlobOrigin> TMemoField::Origin(std::shared_ptr<const std::string> read) const {
  const px::Value& v = Current();
  // A value stored by an earlier CopyMemo carries its own origin. Otherwise only a non-null value
  // still kept in the memo file of a current row has one.
  if (v.origin) return v.origin;
  if (!v.keep_blob || v.null || !dataset_->HasRow()) return nullptr;
  return dataset_->MemoOrigin(column_, std::move(read));
}

std::u16string TMemoField::DisplayText() const {
  const px::Value& v = Current();
  // A kept value counts as text when not null, and a pending one when its blob has bytes. With
  // text the type name is upper-cased, so a field whose DataType() is ftMemo shows "(MEMO)" with
  // text and "(Memo)" without.
  bool has_text = v.keep_blob ? !v.null : v.blob_length() > 0;
  std::string name = FieldTypeName(DataType());
  if (has_text)
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  return Utf8ToUtf16("(" + name + ")");
}

}  // namespace tables
