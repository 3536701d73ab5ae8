/*
 * Field visitors decide a grid cell. CellTextOf turns a stored px::Value into display text,
 * StoreText parses typed text into the field's pending value, and Traits gathers width, alignment
 * and editability. Each public function builds one visitor and lets the field's Accept choose the
 * Visit for its kind. Dates pass through ShortDateFormat in both directions, and StoreCellText
 * hands its year to Parse.
 */
#include "window/field_cells.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "tables/errors.h"
#include "tables/text.h"

namespace window {

namespace {

constexpr int kDefaultDisplayWidth = 10;

// With keep_blob the null flag tells whether the memo holds text; otherwise a positive blob length
// does.
bool MemoHoldsText(const px::Value& v) { return v.keep_blob ? !v.null : v.blob_length() > 0; }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string Trimmed(const std::u16string& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::u16string Number(int64_t v) { return tables::Utf8ToUtf16(std::to_string(v)); }

// Only the last two digits show: 125 gives "25".
std::u16string TwoDigits(int64_t v) {
  return std::u16string{char16_t(u'0' + v / 10 % 10), char16_t(u'0' + v % 10)};
}

class CellTextOf : public tables::FieldVisitor {
 public:
  CellTextOf(const px::Value& v, const px::Table& engine, const ShortDateFormat& dates)
      : v_(v), engine_(engine), dates_(dates) {}
  std::u16string text;

  void Visit(tables::TIntegerField&) override {
    if (!v_.null) text = Number(v_.integer);
  }
  void Visit(tables::TDateField& f) override {
    if (v_.null) return;
    switch (engine_.fields()[size_t(f.column())].type) {
      case px::FieldType::kDate: text = DateText(v_.integer); break;
      // A timestamp counts milliseconds; floor division keeps instants before the day-number
      // origin on the earlier day, so -1 ms gives day -1.
      case px::FieldType::kTimestamp: text = DateText(int64_t(std::floor(v_.number / 86400000.0))); break;
      case px::FieldType::kTime: {
        // Milliseconds since midnight: 3723000 gives 3723 seconds, shown as "01:02:03".
        const int64_t seconds = v_.integer / 1000;
        text = TwoDigits(seconds / 3600) + u":" + TwoDigits(seconds / 60 % 60) + u":" + TwoDigits(seconds % 60);
        break;
      }
      default: break;
    }
  }
  void Visit(tables::TStringField&) override {
    if (!v_.null) text = tables::TableToText(v_.bytes, engine_.code_page());
  }
  void Visit(tables::TMemoField& f) override {
    // Only ASCII letters of the type name are raised, so a memo holding text shows its name in
    // capitals.
    std::u16string name = tables::Utf8ToUtf16(tables::FieldTypeName(f.BlobType()));
    if (MemoHoldsText(v_))
      for (char16_t& c : name)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    text = u"(" + name + u")";
  }

 private:
  std::u16string DateText(int64_t day_number) const {
    CivilDate d;
    px::CivilFromDayNumber(day_number, &d.year, &d.month, &d.day);
    return dates_.Format(d);
  }
  const px::Value& v_;
  const px::Table& engine_;
  const ShortDateFormat& dates_;
};

struct Traits : tables::FieldVisitor {
  int width = kDefaultDisplayWidth;
  bool editable = true;
  CellAlignment alignment = CellAlignment::kLeft;
  void Visit(tables::TIntegerField&) override { alignment = CellAlignment::kRight; }
  void Visit(tables::TDateField&) override {}
  // A text field's width is its size in bytes.
  void Visit(tables::TStringField& f) override { width = f.Size(); }
  void Visit(tables::TMemoField&) override { editable = false; }
};

Traits TraitsOf(tables::TField& field) {
  Traits t;
  field.Accept(t);
  return t;
}

std::string Quoted(const std::u16string& text) { return "'" + tables::Utf16ToUtf8(text) + "'"; }

class StoreText : public tables::FieldVisitor {
 public:
  StoreText(const std::u16string& text, const ShortDateFormat& dates, int this_year)
      : text_(text), trimmed_(Trimmed(text)), dates_(dates), this_year_(this_year) {}

  void Visit(tables::TIntegerField& f) override {
    // Blank text clears the field instead of failing.
    if (trimmed_.empty()) return f.Clear();
    int64_t v = 0;
    size_t i = 0;
    const bool negative = trimmed_[0] == u'-';
    if (negative || trimmed_[0] == u'+') i = 1;
    // A lone sign has no digits and fails.
    bool ok = i < trimmed_.size();
    for (; ok && i < trimmed_.size(); ++i) {
      const char16_t c = trimmed_[i];
      if (c < u'0' || c > u'9') ok = false;
      else v = v * 10 + (c - u'0');
      // The magnitude may reach 2147483648 so that "-2147483648" passes; stopping beyond it keeps
      // v from overflowing on long digit strings, and the range check below rejects "+2147483648".
      if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) ok = false;
    }
    if (negative) v = -v;
    if (!ok || v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
      throw tables::EDatabaseError(Quoted(text_) + " is not a valid integer value");
    f.SetIntegerValue(int32_t(v));
  }
  void Visit(tables::TDateField& f) override {
    if (trimmed_.empty()) return f.Clear();
    CivilDate d;
    if (!dates_.Parse(trimmed_, this_year_, &d)) throw tables::EDatabaseError(Quoted(text_) + " is not a valid date");
    // The stored value is the day count from tables::kDateTimeEpochDay, as a double.
    f.SetDateTimeValue(double(px::DayNumber(d.year, d.month, d.day) - tables::kDateTimeEpochDay));
  }
  // Text fields get the untrimmed text.
  void Visit(tables::TStringField& f) override { f.SetTextValue(text_); }
  void Visit(tables::TMemoField& f) override {
    // Any typed text throws for a memo, blank included.
    throw tables::EDatabaseError(f.Name(), "Field '" + f.FieldName() + "' cannot be modified");
  }

 private:
  // Refers to the caller's string, so the visitor must not outlive the StoreCellText call.
  const std::u16string& text_;
  std::u16string trimmed_;
  const ShortDateFormat& dates_;
  int this_year_;
};

}  // namespace

std::u16string CellText(tables::TField& field, const px::Value& value, const px::Table& engine,
                        const ShortDateFormat& dates) {
  CellTextOf visitor(value, engine, dates);
  field.Accept(visitor);
  return visitor.text;
}

int DisplayWidth(tables::TField& field) { return TraitsOf(field).width; }

CellAlignment AlignmentOf(tables::TField& field) { return TraitsOf(field).alignment; }

bool IsEditable(tables::TField& field) { return TraitsOf(field).editable; }

void StoreCellText(tables::TField& field, const std::u16string& text, const ShortDateFormat& dates, int this_year) {
  StoreText visitor(text, dates, this_year);
  field.Accept(visitor);
}

}  // namespace window
