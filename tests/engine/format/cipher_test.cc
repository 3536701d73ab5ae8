// Password checksums and the chunk transform against the format's test vectors; a table we
// protect reads back through us and through pxlib (on Windows, pxlib in the Linux build reads it
// after the suite).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/format/cipher.h"
#include "engine/table/table.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Cipher, PasswordChecksums) {
  // Each checksum is the expected value for its password, and the empty password gives 0.
  struct Case { const char* password; uint32_t code; } cases[] = {
      {"123", 0x0A25E09A}, {"test", 0x20E26198}, {"password", 0x73BC0DF9},
      {"a", 0x35FFEEAB},   {"paradox", 0x844024BA}, {"Secret99", 0xCDBFD573}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(px::PasswordChecksum(c.password), c.code) << c.password;
}

TEST(Cipher, ChunkTransform) {
  uint8_t zero[256] = {}, out[256], back[256];
  // Chunk 0 of block 2 under the key of password "123".
  px::EncryptChunk(zero, out, 0x9A, 0xE0, 0, 2);
  // The key bytes 0x9A and 0xE0 are the lowest and next byte of 0x0A25E09A, the checksum of "123"
  // above. These eight bytes are the expected start of that chunk when the input is all zero.
  const uint8_t want[8] = {0xAC, 0xD7, 0x23, 0xC5, 0x25, 0x01, 0x18, 0xBD};
  EXPECT_EQ(std::memcmp(out, want, 8), 0);
  uint8_t text[256];
  // Seven is odd, so i * 7 + 3 takes all 256 byte values once each. Any lost or swapped position
  // would then show up in the round trip.
  for (int i = 0; i < 256; ++i) text[i] = uint8_t(i * 7 + 3);
  // DecryptChunk with the same four arguments must give back the input exactly, even for key,
  // chunk and block values chosen at will.
  px::EncryptChunk(text, out, 1, 2, 3, 4);
  px::DecryptChunk(out, back, 1, 2, 3, 4);
  EXPECT_EQ(std::memcmp(text, back, 256), 0);
}

TEST(Cipher, ProtectedTableWeWriteReadsBack) {
  testing_support::TempDir dir;
  px::NewTableSpec spec;
  auto f = px::MakeField;
  // Memo values run up to 199 * 31 = 6169 letters and row 0's memo is empty; the test later
  // searches the memo file p.MB for them.
  spec.fields = {f("Id", px::FieldType::kLong, 4), f("Name", px::FieldType::kAlpha, 30), f("Xml", px::FieldType::kMemo, 20)};
  spec.key_fields = 1;
  spec.password = "Secret99";
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir.path(), "p.db", spec, &t).ok());
  for (int i = 0; i < 200; ++i) {
    px::RecordId id;
    ASSERT_TRUE(t->Insert({px::Value::Int(i), px::Value::Bytes("name " + std::to_string(i)),
                           px::Value::Bytes(std::string(size_t(i * 31), 'm'))}, &id).ok());
  }
  // Closing the table before reading the files as raw bytes makes both files complete on disk.
  t.reset();
  // No clear text in the data blocks or the memo file.
  EXPECT_EQ(testing_support::ReadFileBytes(dir.file("p.db")).find("name 1"), std::string::npos);
  EXPECT_EQ(testing_support::ReadFileBytes(dir.file("p.MB")).find("mmmmmmmm"), std::string::npos);
  // With no password callback, opening the protected table is refused with kNeedPassword rather
  // than failing on the data.
  EXPECT_EQ(px::Table::Open(dir.path(), "p.db", px::OpenMode::kRead, &t).code(), px::kNeedPassword);
  ASSERT_TRUE(px::Table::Open(dir.path(), "p.db", px::OpenMode::kRead, &t, [](int, bool, std::string* p) {
                *p = "Secret99";
                return true;
              }).ok());
  int n = 0;
  // Rows must come back in insertion order: the n-th row holds id n and a memo of n * 31 letters.
  ASSERT_TRUE(t->Scan([&](const std::string& raw) {
                 px::Row r;
                 PX_RETURN_IF_ERROR(t->DecodeRow(raw, true, &r));
                 EXPECT_EQ(r[0].integer, n);
                 EXPECT_EQ(r[2].bytes, std::string(size_t(n * 31), 'm'));
                 ++n;
                 return px::Status::OK();
               }).ok());
  EXPECT_EQ(n, 200);
  // Without pxlib in this build, the table is closed and left with its password for the pxlib
  // build to read later; an empty string means no error.
  if (!testing_support::kPxlibBuilt) {
    t.reset();
    ASSERT_EQ(testing_support::LeavePxlibReadBack(dir.path(), "p.db", false, "Secret99"), "");
    return;
  }
  std::vector<std::string> lines;
  ASSERT_EQ(testing_support::ReadWithPxlib(dir.file("p.db"), &lines), "");
  ASSERT_EQ(lines.size(), 200u);
  // Row 7's line carries its id, its name and '-' in the memo column.
  EXPECT_EQ(lines[7], "7\tname 7\t-");
}

}  // namespace
