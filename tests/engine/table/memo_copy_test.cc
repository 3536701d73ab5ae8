// Memo values copied from another table's memo file (Value::Stored): the large ones file to
// file inside the kernel, or read and written where the kernel refuses (and always on Windows),
// the others through memory. Either way the value reads back byte for byte, the table checks
// sound, and pxlib reads the records; an origin whose lock stretch ended, or whose allocation
// changed since, is read again or refused rather than copied blind.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using px::FieldType;
using px::Value;

// Windows copies no byte range between two open files inside the kernel: every copy there is
// read and written, and none is counted.
#ifdef _WIN32
constexpr bool kKernelCopies = false;
#else
constexpr bool kKernelCopies = true;
#endif

std::string Text(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 13 + size_t(seed) * 31 + i / 4093) % 251 + 1);
  return s;
}

px::NewTableSpec Spec(FieldType blob, int block_kib) {
  px::NewTableSpec s;
  auto f = px::MakeField;
  s.fields = {f("Id", FieldType::kLong, 4), f("Name", FieldType::kAlpha, 20), f("Body", blob, 250)};
  s.key_fields = 1;
  s.block_kib = uint8_t(block_kib);
  return s;
}

// Lengths around the boundaries of the memo file's 4 KiB blocks (a value's 9-byte header
// first), and the sizes that stay inline or share a sub-allocated block.
const std::vector<size_t> kLengths = {1, 240, 241, 2048, 2049, 4087, 4088, 4096, 8183, 8184, 24000, (1 << 20) + 5};

struct CopyCase {
  FieldType blob;
  int block_kib;
  int refused;  // errno the kernel refuses the copy with (0: it copies)
};

std::string CaseName(const CopyCase& c) {
  const char* type = c.blob == FieldType::kMemo           ? "Memo"
                     : c.blob == FieldType::kFormattedMemo ? "FormattedMemo"
                     : c.blob == FieldType::kBinary        ? "Binary"
                                                           : "Ole";
  return std::string(type) + std::to_string(c.block_kib) + "K" + (c.refused ? "Refused" + std::to_string(c.refused) : "");
}
void PrintTo(const CopyCase& c, std::ostream* os) { *os << CaseName(c); }

class CopiedMemos : public testing::TestWithParam<CopyCase> {};

// Fills dir/src.db with one record per length; the origins of its values, taken in a stretch.
void MakeSource(const std::string& dir, const CopyCase& c, std::unique_ptr<px::Table>* src,
                std::vector<std::shared_ptr<const px::BlobOrigin>>* origins) {
  ASSERT_TRUE(px::Table::Create(dir, "src.db", Spec(c.blob, c.block_kib), src).ok());
  for (size_t i = 0; i < kLengths.size(); ++i) {
    px::RecordId id;
    ASSERT_TRUE((*src)->Insert({Value::Int(int(i)), Value::Bytes("s"), Value::Bytes(Text(kLengths[i], int(i)))}, &id).ok());
  }
  ASSERT_TRUE((*src)->BeginHold(false).ok());
  ASSERT_TRUE((*src)->Scan([&](const std::string& raw) {
                std::shared_ptr<const px::BlobOrigin> o;
                PX_RETURN_IF_ERROR((*src)->BlobOriginOf(raw, 2, &o));
                origins->push_back(o);
                return px::Status::OK();
              }).ok());
}

TEST_P(CopiedMemos, ReadBackByteForByte) {
  const CopyCase& c = GetParam();
  testing_support::TempDir sdir, ddir;
  std::unique_ptr<px::Table> src, dst;
  std::vector<std::shared_ptr<const px::BlobOrigin>> origins;
  ASSERT_NO_FATAL_FAILURE(MakeSource(sdir.path(), c, &src, &origins));
  ASSERT_EQ(origins.size(), kLengths.size());
  size_t own_blocks = 0;
  for (size_t i = 0; i < kLengths.size(); ++i) {
    // Only values in blocks of their own have an origin; the others are read as before.
    EXPECT_EQ(origins[i] != nullptr, kLengths[i] > 2048) << kLengths[i];
    own_blocks += origins[i] != nullptr;
  }
  ASSERT_TRUE(px::Table::Create(ddir.path(), "dst.db", Spec(c.blob, c.block_kib), &dst).ok());
  px::SetKernelCopyRefusedForTesting(c.refused);
  const px::IoCounters before = px::GetIoCounters();
  // Inserted, then replaced by an update (freed space is taken again), in two rounds.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < kLengths.size(); ++i) {
      const size_t k = round ? kLengths.size() - 1 - i : i;
      const Value v = origins[k] ? Value::Stored(origins[k]) : Value::Bytes(Text(kLengths[k], int(k)));
      px::RecordId id, nid;
      if (round == 0) {
        ASSERT_TRUE(dst->Insert({Value::Int(int(i)), Value::Bytes("d"), v}, &id).ok());
      } else {
        bool found = false;
        ASSERT_TRUE(dst->SeekKey({Value::Int(int(i))}, &id, &found).ok());
        ASSERT_TRUE(found);
        const px::Status s = dst->Update(id, {Value::Int(int(i)), Value::Bytes("d"), v}, &nid);
        ASSERT_TRUE(s.ok()) << s.text();
      }
    }
  }
  px::SetKernelCopyRefusedForTesting(0);
  const uint64_t kernel = px::GetIoCounters().kernel_copies - before.kernel_copies;
  EXPECT_EQ(kernel, c.refused || !kKernelCopies ? 0 : 2 * own_blocks);
  ASSERT_TRUE(src->EndHold().ok());
  dst.reset();

  ASSERT_TRUE(px::Table::Open(ddir.path(), "dst.db", px::OpenMode::kRead, &dst).ok());
  size_t n = 0;
  ASSERT_TRUE(dst->Scan([&](const std::string& raw) {
                px::Row row;
                PX_RETURN_IF_ERROR(dst->DecodeRow(raw, true, &row));
                const size_t k = kLengths.size() - 1 - size_t(row[0].integer);
                EXPECT_TRUE(row[2].bytes == Text(kLengths[k], int(k))) << "record " << row[0].integer;
                // The leader in the record holds the value's first bytes, as the format has it.
                EXPECT_EQ(px::DecodeField(dst->fields()[2], raw.data()).bytes,
                          Text(kLengths[k], int(k)).substr(0, std::min<size_t>(kLengths[k], 240)));
                ++n;
                return px::Status::OK();
              }).ok());
  EXPECT_EQ(n, kLengths.size());
  const std::string path = dst->path(), index = dst->index_path();
  dst.reset();
  EXPECT_EQ(testing_support::CheckTableFamily(ddir.path(), "dst.db"), "");
  if (!testing_support::kPxlibBuilt) {
    ASSERT_EQ(testing_support::LeavePxlibReadBack(ddir.path(), "dst.db", true), "");
    return;
  }
  std::vector<std::string> lines;
  ASSERT_EQ(testing_support::ReadWithPxlib(path, &lines, index), "");
  EXPECT_EQ(lines.size(), kLengths.size());
}

INSTANTIATE_TEST_SUITE_P(
    TypesBlocksAndKernels, CopiedMemos,
    testing::Values(CopyCase{FieldType::kMemo, 4, 0}, CopyCase{FieldType::kMemo, 16, 0},
                    CopyCase{FieldType::kFormattedMemo, 4, 0}, CopyCase{FieldType::kBinary, 16, 0},
                    CopyCase{FieldType::kOle, 4, 0}, CopyCase{FieldType::kMemo, 4, EXDEV},
                    CopyCase{FieldType::kBinary, 16, EOPNOTSUPP}, CopyCase{FieldType::kMemo, 16, ENOSYS}),
    [](const testing::TestParamInfo<CopyCase>& i) { return CaseName(i.param); });

// A memo file written by pxlib, the independent writer, copied from: the same values arrive.
TEST(CopiedMemos, FromATableWrittenByPxlib) {
  testing_support::TempDir sdir, ddir;
  ASSERT_PXLIB_FIXTURE(testing_support::MemoCopySource(), sdir.path());
  std::unique_ptr<px::Table> src, dst;
  ASSERT_TRUE(px::Table::Open(sdir.path(), "src.db", px::OpenMode::kRead, &src).ok());
  ASSERT_TRUE(px::Table::Create(ddir.path(), "dst.db", Spec(FieldType::kMemo, 4), &dst).ok());
  ASSERT_TRUE(src->BeginHold(false).ok());
  const uint64_t before = px::GetIoCounters().kernel_copies;
  size_t copied = 0;
  ASSERT_TRUE(src->Scan([&](const std::string& raw) {
                std::shared_ptr<const px::BlobOrigin> o;
                PX_RETURN_IF_ERROR(src->BlobOriginOf(raw, 2, &o));
                px::Row row;
                PX_RETURN_IF_ERROR(src->DecodeRow(raw, !o, &row));
                copied += o != nullptr;
                px::RecordId id;
                return dst->Insert({row[0], row[1], o ? Value::Stored(o) : row[2]}, &id);
              }).ok());
  ASSERT_TRUE(src->EndHold().ok());
  EXPECT_GT(copied, 0u);
  // pxlib leaves the padding out of the last value of its file: that one is read and written.
  EXPECT_EQ(px::GetIoCounters().kernel_copies - before, kKernelCopies ? copied - 1 : 0);
  dst.reset();
  EXPECT_EQ(testing_support::TableContentLines(ddir.path(), "dst.db"),
            testing_support::TableContentLines(sdir.path(), "src.db"));
  EXPECT_EQ(testing_support::CheckTableFamily(ddir.path(), "dst.db"), "");
}

// Outside a stretch there is no origin; once the stretch ends an origin taken in it is read
// again through its file, and one whose allocation another writer changed is refused.
TEST(CopiedMemos, OriginsLastAsLongAsTheStretch) {
  const CopyCase c{FieldType::kMemo, 4, 0};
  testing_support::TempDir sdir, ddir;
  std::unique_ptr<px::Table> src, dst;
  std::vector<std::shared_ptr<const px::BlobOrigin>> origins;
  ASSERT_NO_FATAL_FAILURE(MakeSource(sdir.path(), c, &src, &origins));
  ASSERT_TRUE(src->EndHold().ok());
  std::string raw;
  px::RecordId id;
  bool found = false;
  ASSERT_TRUE(src->SeekKey({Value::Int(10)}, &id, &found, &raw).ok());
  std::shared_ptr<const px::BlobOrigin> none;
  ASSERT_TRUE(src->BlobOriginOf(raw, 2, &none).ok());
  EXPECT_EQ(none, nullptr);

  ASSERT_TRUE(px::Table::Create(ddir.path(), "dst.db", Spec(c.blob, c.block_kib), &dst).ok());
  const uint64_t before = px::GetIoCounters().kernel_copies;
  ASSERT_TRUE(dst->Insert({Value::Int(10), Value::Bytes("d"), Value::Stored(origins[10])}, &id).ok());
  EXPECT_EQ(px::GetIoCounters().kernel_copies, before);  // read and written, not copied blind
  // The source's value replaced: its allocation is freed, and the origin no longer names it.
  px::RecordId nid;
  ASSERT_TRUE(src->SeekKey({Value::Int(11)}, &id, &found).ok());
  ASSERT_TRUE(src->Update(id, {Value::Int(11), Value::Bytes("s"), Value::Bytes("short now")}, &nid).ok());
  const px::Status s = dst->Insert({Value::Int(11), Value::Bytes("d"), Value::Stored(origins[11])}, &id);
  EXPECT_EQ(s.code(), px::kMemoCorrupt) << s.text();
  dst.reset();
  const std::vector<std::string> lines = testing_support::TableContentLines(ddir.path(), "dst.db");
  ASSERT_EQ(lines.size(), 1u);
  std::unique_ptr<px::Table> check;
  ASSERT_TRUE(px::Table::Open(ddir.path(), "dst.db", px::OpenMode::kRead, &check).ok());
  ASSERT_TRUE(check->SeekKey({Value::Int(10)}, &id, &found, &raw).ok());
  std::string v;
  ASSERT_TRUE(check->ReadBlob(raw, 2, &v).ok());
  EXPECT_TRUE(v == Text(kLengths[10], 10));
}

}  // namespace
