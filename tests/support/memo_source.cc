/*
 * Sets up a table whose memo texts serve as copy sources for other writes and maps each text it
 * holds in blocks of its own to its BlobOrigin; MemoValueOf then turns a text into a value that
 * refers to that origin.
 */
#include "tests/support/memo_source.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace testing_support {

void MakeMemoSource(const std::string& dir, const std::vector<std::string>& texts, std::unique_ptr<px::Table>* source,
                    MemoOrigins* origins) {
  px::NewTableSpec spec;
  spec.fields = {px::MakeField("Id", px::FieldType::kLong, 4), px::MakeField("Text", px::FieldType::kMemo, 20)};
  spec.key_fields = 1;
  ASSERT_TRUE(px::Table::Create(dir, "src.db", spec, source).ok());
  std::vector<std::string> once;
  // Empty texts and repeats are dropped, so each text is stored once under Id 0, 1, 2 and so on
  // and maps to one origin.
  for (const std::string& t : texts)
    if (!t.empty() && std::find(once.begin(), once.end(), t) == once.end()) once.push_back(t);
  for (size_t i = 0; i < once.size(); ++i) {
    px::RecordId id;
    ASSERT_TRUE((*source)->Insert({px::Value::Int(int(i)), px::Value::Bytes(once[i])}, &id).ok());
  }
  ASSERT_TRUE((*source)->BeginHold(false).ok());
  ASSERT_TRUE((*source)->Scan([&](const std::string& raw) {
                px::Row row;
                PX_RETURN_IF_ERROR((*source)->DecodeRow(raw, true, &row));
                std::shared_ptr<const px::BlobOrigin> o;
                PX_RETURN_IF_ERROR((*source)->BlobOriginOf(raw, 1, &o));
                // A null origin is skipped: such a text gets no entry, and MemoValueOf writes its
                // bytes instead.
                if (o) (*origins)[row[1].bytes] = o;
                return px::Status::OK();
              }).ok());
  ASSERT_FALSE(origins->empty());
}

px::Value MemoValueOf(const std::string& memo, const MemoOrigins* origins) {
  if (memo.empty()) return px::Value::Null();
  if (origins) {
    auto it = origins->find(memo);
    if (it != origins->end()) return px::Value::Stored(it->second);
  }
  return px::Value::Bytes(memo);
}

}  // namespace testing_support
