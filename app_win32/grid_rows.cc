/*
 * Supplies a grid's rows lazily from the table engine's block chain. Data source events only mark
 * the view stale, and the next query (rowCount, CellText, currentRow, MarkOf, TableRowOf) calls
 * Fresh, which recounts the rows and finds the current row again. Rows are located through a
 * directory of blocks, built by walking the chain from the first block, where each entry holds the
 * grid row of its first record. Decoded blocks sit in a most-recently-used list. The current row
 * and a row being inserted come from the component's own column values, other rows from that
 * cache, and typed texts go back through StoreText into the field objects.
 */
#include "app_win32/grid_rows.h"

#include "app_win32/win32_api.h"

#include <algorithm>
#include <cmath>

#include "engine/record.h"
#include "tables/errors.h"
#include "tables/fields.h"
#include "tables/text.h"
#include "app_win32/wide_text.h"

namespace win32 {

using tables::DataEvent;
using tables::TDataSetState;
using tables::TFieldType;
using tables::TTable;

namespace {

// Most decoded blocks kept in cache_; the least recently used one is dropped when one more is
// decoded.
constexpr size_t kCachedBlocks = 64;
// Width in characters of every column that is not a string field.
constexpr int kDefaultDisplayWidth = 10;

// A memo counts as holding text when its value is kept and not null, otherwise when its blob
// length is above zero.
bool MemoHoldsText(const px::Value& v) { return v.keep_blob ? !v.null : v.blob_length() > 0; }

// A memo shows its type name in parentheses, upper-cased when it holds text; null integers, dates
// and strings show empty; other types fall back to the field's own DisplayText.
std::u16string ValueText(const tables::TField& field, const px::Value& v, const px::Table& engine) {
  switch (field.DataType()) {
    case TFieldType::ftMemo: {
      std::string name = tables::FieldTypeName(field.DataType());
      if (MemoHoldsText(v)) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
      return u"(" + tables::Utf8ToUtf16(name) + u")";
    }
    case TFieldType::ftInteger:
      return v.null ? u"" : tables::Utf8ToUtf16(std::to_string(v.integer));
    case TFieldType::ftDate:
      if (v.null) return u"";
      switch (engine.fields()[size_t(field.column())].type) {
        case px::FieldType::kDate: return ShortDateText(v.integer);
        case px::FieldType::kTimestamp:
          // std::floor rounds down, so a negative timestamp lands on the earlier day instead of
          // being truncated toward zero.
          return ShortDateText(int64_t(std::floor(v.number / 86400000.0)));
        default: return field.DisplayText();
      }
    case TFieldType::ftString:
      // String bytes are converted with the engine's code page.
      return v.null ? u"" : tables::TableToText(v.bytes, engine.code_page());
    default:
      return field.DisplayText();
  }
}

// Strips spaces and tabs at both ends only; an all-blank text gives an empty string.
std::u16string Trimmed(const std::u16string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
  while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
  return s.substr(a, b - a);
}

}  // namespace

// Formats with the user's short date; a year before 1601 or a failed call gives day/month/year
// with zero padding, e.g. 05/03/1500 for the fifth of March 1500.
std::u16string ShortDateText(int64_t day_number) {
  int y = 0, m = 0, d = 0;
  px::CivilFromDayNumber(day_number, &y, &m, &d);
  SYSTEMTIME st{};
  st.wYear = WORD(y);
  st.wMonth = WORD(m);
  st.wDay = WORD(d);
  wchar_t text[64];
  if (y < 1601 || !GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text, 64)) {
    char fallback[32];
    snprintf(fallback, sizeof fallback, "%02d/%02d/%04d", d, m, y);
    return tables::Utf8ToUtf16(fallback);
  }
  return Utf16(text);
}

// Returns false without writing day_number unless there are exactly three digit groups, none
// longer than four digits, forming a real date with a year in 1..9999.
bool ParseShortDate(const std::u16string& text, int64_t* day_number) {
  // Three numbers in the order of the system's short date (month-day-year, day-month-year or
  // year-month-day), separated by anything that is not a digit.
  std::vector<int> parts;
  std::vector<size_t> digits;
  int value = -1;
  size_t count = 0;
  // The appended space flushes a number that ends the text; a fifth digit in a row rejects the
  // text at once.
  for (char16_t c : text + u" ") {
    if (c >= u'0' && c <= u'9') {
      value = (value < 0 ? 0 : value * 10) + (c - u'0');
      ++count;
      if (count > 4) return false;
    } else if (value >= 0) {
      parts.push_back(value);
      digits.push_back(count);
      value = -1;
      count = 0;
    }
  }
  if (parts.size() != 3) return false;
  // Starts as "1", the day-month-year case, which the default branch also takes for any other
  // answer.
  wchar_t order[4] = L"1";
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDATE, order, 4);
  int y, m, d;
  size_t year_digits;
  switch (order[0]) {
    case L'0': m = parts[0], d = parts[1], y = parts[2], year_digits = digits[2]; break;
    case L'2': y = parts[0], m = parts[1], d = parts[2], year_digits = digits[0]; break;
    default: d = parts[0], m = parts[1], y = parts[2], year_digits = digits[2]; break;
  }
  // A year of one or two digits gets today's century and is moved by 100 to lie within fifty
  // years: if today's year is 2024, 30 gives 2030 and 80 gives 2080, then 1980.
  if (year_digits <= 2) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    y += (now.wYear / 100) * 100;
    if (y > now.wYear + 50) y -= 100;
    if (y <= now.wYear - 50) y += 100;
  }
  if (m < 1 || m > 12 || d < 1 || y < 1 || y > 9999) return false;
  // The round trip rejects days that do not exist, such as 31 April or 29 February of a common
  // year.
  const int64_t n = px::DayNumber(y, m, d);
  int cy = 0, cm = 0, cd = 0;
  px::CivilFromDayNumber(n, &cy, &cm, &cd);
  if (cy != y || cm != m || cd != d) return false;
  *day_number = n;
  return true;
}

// The destructor unsubscribes only while source_ is set, since kSourceGone clears it.
GridRows::GridRows(tables::TDataSource& source) : source_(&source) {
  subscription_ = source.Subscribe([this](DataEvent e) { OnEvent(e); });
}

GridRows::~GridRows() {
  if (source_) source_->Unsubscribe(subscription_);
}

int GridRows::columnCount() const { return table() ? int(table()->Fields().size()) : 0; }

std::u16string GridRows::Title(int column) const {
  return tables::Utf8ToUtf16(table()->Fields()[size_t(column)]->FieldName());
}

int GridRows::DisplayWidth(int column) const {
  const tables::TField& f = *table()->Fields()[size_t(column)];
  // A 40-byte string field gets 40 characters; every other type gets kDefaultDisplayWidth.
  return f.DataType() == TFieldType::ftString ? f.Size() : kDefaultDisplayWidth;
}

bool GridRows::RightAligned(int column) const {
  return table()->Fields()[size_t(column)]->DataType() == TFieldType::ftInteger;
}

// Only the three types StoreText converts are editable, and only on an open, modifiable table.
bool GridRows::Editable(int column) const {
  const TTable* t = table();
  if (!t || !t->Active() || !t->CanModify()) return false;
  const TFieldType type = t->Fields()[size_t(column)]->DataType();
  return type == TFieldType::ftInteger || type == TFieldType::ftDate || type == TFieldType::ftString;
}

// Grid rows below the inserted row stand one table row higher: with insert_row_ 3, grid row 3
// gives -1 and grid row 5 gives table row 4.
int64_t GridRows::TableRowOf(int row) const {
  Fresh();
  if (inserting_) {
    if (row == insert_row_) return -1;
    if (row > insert_row_) return row - 1;
  }
  return row;
}

RowMark GridRows::MarkOf(int row) const {
  Fresh();
  // Only the current row carries a mark; its kind follows the state recorded at the last
  // UpdateCurrent.
  if (row < 0 || row != current_row_) return RowMark::kNone;
  switch (state_) {
    case TDataSetState::dsEdit: return RowMark::kEditing;
    case TDataSetState::dsInsert: return RowMark::kInserting;
    default: return RowMark::kCurrent;
  }
}

std::u16string GridRows::CellText(int row, int column) const {
  Fresh();
  const TTable* t = table();
  if (!t || !t->Active() || row < 0 || row >= rowCount()) return u"";
  const tables::TField& field = *t->Fields()[size_t(column)];
  // The inserted row, or the current row when not inserting, is read from the component's buffer
  // so unposted edits show; cached blocks hold decoded stored records.
  if ((inserting_ && row == insert_row_) || (!inserting_ && row == current_row_ && t->HasRow()))
    return ValueText(field, t->ColumnValue(field.column()), *t->engine());
  const int64_t table_row = TableRowOf(row);
  if (table_row < 0) return u"";
  const px::Row* values = nullptr;
  try {
    values = TableRow(table_row);
  } catch (...) {
    // A block that cannot be read shows empty cells; the component reports the damage when it
    // moves there.
  }
  if (!values) return u"";
  return ValueText(field, (*values)[size_t(field.column())], *t->engine());
}

void GridRows::StoreText(int column, const std::u16string& text) {
  TTable* t = table();
  tables::TField* field = t->Fields()[size_t(column)].get();
  // An unchanged text returns before StartEdit, so leaving a cell without typing keeps the row in
  // browse mode.
  if (text == CellText(current_row_, column)) return;
  // Edit mode is entered before the text is checked, so a refused text throws after StartEdit has
  // run.
  if (t->State() == TDataSetState::dsBrowse) t->StartEdit();
  const std::u16string trimmed = Trimmed(text);
  const std::string typed = tables::Utf16ToUtf8(text);
  switch (field->DataType()) {
    case TFieldType::ftInteger: {
      // Blank text clears the field to null instead of failing.
      if (trimmed.empty()) return field->Clear();
      const std::string digits = tables::Utf16ToUtf8(trimmed);
      char* end = nullptr;
      errno = 0;
      const long long v = strtoll(digits.c_str(), &end, 10);
      // Rejects trailing characters, range errors and values outside 32 bits: "12a" and
      // "3000000000" both throw.
      if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        throw tables::EDatabaseError("'" + typed + "' is not a valid integer value");
      return static_cast<tables::TIntegerField*>(field)->SetIntegerValue(int32_t(v));
    }
    case TFieldType::ftDate: {
      if (trimmed.empty()) return field->Clear();
      int64_t day = 0;
      if (!ParseShortDate(trimmed, &day)) throw tables::EDatabaseError("'" + typed + "' is not a valid date");
      return static_cast<tables::TDateField*>(field)->SetDateTimeValue(double(day - tables::kDateTimeEpochDay));
    }
    case TFieldType::ftString:
      // Strings are stored as typed, surrounding spaces included.
      return static_cast<tables::TStringField*>(field)->SetTextValue(text);
    default:
      throw tables::EDatabaseError(field->Name(), "Field '" + field->FieldName() + "' cannot be modified");
  }
}

// Only kSourceGone and kOpened act at once; kClosing is ignored and the rest mark the view stale,
// and each acting path calls Changed so the grid redraws.
void GridRows::OnEvent(DataEvent e) {
  switch (e) {
    case DataEvent::kSourceGone:
      // With source_ null, table() returns null, so every later query sees no table.
      source_ = nullptr;
      table_rows_ = 0;
      inserting_ = false;
      current_row_ = -1;
      stale_ = false;
      ForgetBlocks();
      Changed();
      return;
    case DataEvent::kOpened:
      Reset();
      Changed();
      return;
    case DataEvent::kClosing:
      return;
    case DataEvent::kDataChanged:
      // Changed data may have moved records between blocks, so the directory and decoded rows are
      // dropped; scrolls and state changes keep them.
      ForgetBlocks();
      [[fallthrough]];
    case DataEvent::kScrolled:
    case DataEvent::kFieldChanged:
    case DataEvent::kStateChanged:
      // Followed when next looked at: a run moves the table at every row, and counting its
      // rows costs a read of the table's header (slow under Wine).
      if (!stale_) {
        // Changed runs once per stale period; further events until the next Fresh are absorbed.
        stale_ = true;
        Changed();
      }
      return;
  }
}

void GridRows::Fresh() const {
  // const_cast lets const queries bring the view's cached state up to date.
  if (stale_) const_cast<GridRows*>(this)->Follow();
}

void GridRows::Follow() {
  stale_ = false;
  // A closed table resets the counts to zero instead of syncing.
  if (!active()) return Reset();
  SyncRows();
  UpdateCurrent();
}

void GridRows::Reset() {
  stale_ = false;
  ForgetBlocks();
  const TTable* t = table();
  // A negative ViewRowCount counts as no rows.
  table_rows_ = t && t->Active() ? std::max<int64_t>(0, table()->ViewRowCount()) : 0;
  inserting_ = false;
  state_ = t ? t->State() : TDataSetState::dsInactive;
  current_row_ = -1;
  // Opening straight into insert mode places the inserted row now; with current_row_ at -1 it goes
  // to grid row 0 unless SetInsertRow asked otherwise.
  if (t && t->State() == TDataSetState::dsInsert) SyncRows();
  UpdateCurrent();
}

void GridRows::SyncRows() {
  TTable* t = table();
  const int64_t rows = std::max<int64_t>(0, t->ViewRowCount());
  const bool inserting = t->State() == TDataSetState::dsInsert;
  if (inserting_ && !inserting) inserting_ = false;
  // A new row count shifts the first rows of later blocks, so the directory is rebuilt.
  if (rows != table_rows_) {
    table_rows_ = rows;
    ForgetBlocks();
  }
  if (!inserting_ && inserting) {
    // Uses the row SetInsertRow asked for, else the current row, clamped to 0..table_rows_: with
    // 10 rows a request for 15 shows it at grid row 10. The request is used once.
    int at = next_insert_row_ >= 0 ? next_insert_row_ : std::max(current_row_, 0);
    insert_row_ = int(std::clamp<int64_t>(at, 0, table_rows_));
    inserting_ = true;
    next_insert_row_ = -1;
  }
}

void GridRows::UpdateCurrent() {
  const TTable* t = table();
  int row = -1;
  if (t && t->Active()) {
    if (inserting_) {
      row = insert_row_;
    } else if (t->HasRow()) {
      // A record position outside the counted rows leaves no current row instead of pointing past
      // the end.
      const int64_t table_row = CurrentTableRow();
      if (table_row >= 0 && table_row < table_rows_) row = int(table_row);
    }
  }
  current_row_ = row;
  state_ = t ? t->State() : TDataSetState::dsInactive;
}

// Looks the current record's block up in the directory, extending it as needed; on a miss the
// directory is rebuilt and tried once more, and after two misses the table's own RowNumber is
// returned.
int64_t GridRows::CurrentTableRow() const {
  TTable* t = table();
  const px::RecordId id = t->CurrentRecord();
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (;;) {
      auto it = entry_of_block_.find(id.block);
      if (it != entry_of_block_.end()) {
        const BlockEntry& e = directory_[it->second];
        if (id.index < e.count) return e.first_row + id.index;
        break;
      }
      if (!ExtendDirectory()) break;
    }
    // The chain was walked before a change that was not told here: walk it again.
    ForgetBlocks();
  }
  return t->RowNumber();
}

void GridRows::ForgetBlocks() const {
  directory_.clear();
  entry_of_block_.clear();
  directory_complete_ = false;
  cache_.clear();
}

// Adds the next block of the chain, starting from the block of the first record; returns false and
// marks the directory complete on an empty table, a next of 0, or a repeated block. Read errors
// throw through Check.
bool GridRows::ExtendDirectory() const {
  if (directory_complete_) return false;
  px::Table* engine = table() ? table()->engine() : nullptr;
  if (!engine) return false;
  uint16_t number = 0;
  int64_t first_row = 0;
  if (directory_.empty()) {
    px::RecordId id;
    bool found = false;
    tables::Check(engine->First(&id, &found));
    if (!found) {
      directory_complete_ = true;
      return false;
    }
    number = id.block;
  } else {
    number = directory_.back().next;
    // Each block starts where the previous one ends: blocks of 20 and 15 records put the third
    // block's first row at 35.
    first_row = directory_.back().first_row + directory_.back().count;
  }
  if (number == 0) {
    directory_complete_ = true;
    return false;
  }
  px::DataBlock b;
  tables::Check(engine->ReadBlock(number, &b));
  // A block already listed means the chain loops back, which would otherwise be walked forever.
  if (entry_of_block_.count(b.number)) {
    directory_complete_ = true;  // a loop in the chain: the component reports it when it walks there
    return false;
  }
  entry_of_block_[b.number] = directory_.size();
  directory_.push_back({b.number, first_row, b.count, b.next});
  if (b.next == 0) directory_complete_ = true;
  return true;
}

// Extends the directory until it covers table_row or the chain ends, then binary-searches for the
// entry whose range holds it; null for a row past the last block.
const GridRows::BlockEntry* GridRows::EntryForRow(int64_t table_row) const {
  while ((directory_.empty() || directory_.back().first_row + directory_.back().count <= table_row) &&
         ExtendDirectory()) {
  }
  auto it = std::upper_bound(directory_.begin(), directory_.end(), table_row,
                             [](int64_t r, const BlockEntry& e) { return r < e.first_row; });
  if (it == directory_.begin()) return nullptr;
  --it;
  if (table_row >= it->first_row + it->count) return nullptr;
  return &*it;
}

// A hit is moved to the front of the cache; a miss reads and decodes every record of the block,
// then evicts the back entry when over the limit.
const GridRows::DecodedBlock* GridRows::Decoded(const BlockEntry& e) const {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first != e.block) continue;
    // splice relinks the node without copying, so the returned pointer stays valid until an
    // eviction removes that block.
    cache_.splice(cache_.begin(), cache_, it);
    return &cache_.front().second;
  }
  px::Table* engine = table()->engine();
  px::DataBlock b;
  tables::Check(engine->ReadBlock(e.block, &b));
  DecodedBlock rows(size_t(b.count));
  const uint16_t size = engine->header().record_size;
  for (int i = 0; i < b.count; ++i)
    tables::Check(engine->DecodeRow(std::string(b.record(i, size), size), false, &rows[size_t(i)]));
  cache_.emplace_front(e.block, std::move(rows));
  if (cache_.size() > kCachedBlocks) cache_.pop_back();
  return &cache_.front().second;
}

const px::Row* GridRows::TableRow(int64_t table_row) const {
  const BlockEntry* e = EntryForRow(table_row);
  if (!e) return nullptr;
  const DecodedBlock* rows = Decoded(*e);
  const size_t at = size_t(table_row - e->first_row);
  // Guards against a block that now holds fewer records than the directory recorded.
  return at < rows->size() ? &(*rows)[at] : nullptr;
}

}  // namespace win32
