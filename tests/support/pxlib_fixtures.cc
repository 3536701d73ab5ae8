/*
 * Builds the tables the tests have pxlib write, from data made in code that comes out the same on
 * every run, and moves them between builds. PlacePxlibFixture either writes a fixture with pxlib
 * or copies a folder that WritePxlibFixtures filled earlier. LeavePxlibReadBack stores a copy of a
 * table together with the lines our engine reads from it, and CheckPxlibReadBacks later reads each
 * copy through pxlib and compares. The read-back file holds the .DB name, then the .PX name or an
 * empty line, then one tab-separated line per record with blobs as "-", scalars formatted by
 * px::FormatScalar on both sides.
 */
#include "tests/support/pxlib_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "engine/format/value_format.h"
#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

namespace fs = std::filesystem;
using px::FieldType;
using px::Value;

namespace {

// Memo text of n bytes that starts as XML does.
std::string Memo(size_t n, unsigned seed) {
  std::string s;
  s.reserve(n);
  // Letters step by 7 through the alphabet from the seed, then the first byte becomes '<': n 3
  // with seed 0 gives "<ho".
  for (size_t i = 0; i < n; ++i) s += char('a' + (i * 7 + seed) % 26);
  if (n > 0) s[0] = '<';
  return s;
}

// Bytes 1..251 in a pattern that shifts every 4093 bytes, so that no two blocks are alike.
std::string Body(size_t n, int seed) {
  std::string s(n, '\0');
  // Each byte lies in 1..251 and is never zero; the i / 4093 term shifts the pattern by one after
  // each 4093 bytes. With seed 0, the first two bytes are 1 and 14.
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 13 + size_t(seed) * 31 + i / 4093) % 251 + 1);
  return s;
}

// With key_fields 4, as every NFe fixture below uses, the key is Filial, Num_Nota, Cod_Clifor and
// Dt_Entrada, since WriteWithPxlib keys the leading fields.
const std::vector<PxField> kNfeFields = {
    {"Filial", FieldType::kLong, 4},      {"Num_Nota", FieldType::kLong, 4},
    {"Cod_Clifor", FieldType::kLong, 4},  {"Dt_Entrada", FieldType::kDate, 4},
    {"Chave_NFe", FieldType::kAlpha, 50}, {"XmlNFe", FieldType::kMemo, 250},
    {"XmlAutUso", FieldType::kMemo, 250}, {"XmlCancelaInutiliza", FieldType::kMemo, 250},
};

px::Row RepairRow(int nota, const std::string& chave, const std::string& nfe, const std::string& aut) {
  // An empty memo becomes null, and XmlCancelaInutiliza is always null; nota 5 gives Cod_Clifor 12
  // and Dt_Entrada 735005.
  auto memo = [](const std::string& s) { return s.empty() ? Value::Null() : Value::Bytes(s); };
  return {Value::Int(1), Value::Int(nota), Value::Int(10 + nota % 3), Value::Int(735000 + nota),
          Value::Bytes(chave), memo(nfe), memo(aut), Value::Null()};
}

std::string RepairNfe(int i) {
  // The run of x grows by 97 per document: i 2 puts 294 x between the tags.
  return "<NFe n=\"" + std::to_string(i) + "\">" + std::string(size_t(100 + i * 97), 'x') + "</NFe>";
}

std::string Folder(const char* variable, const char* fallback) {
  const char* set = std::getenv(variable);
  // The variable counts only when it is set and non-empty; otherwise the build's folder is used.
  return set && *set ? std::string(set) : std::string(fallback);
}

// The running test's full name, fit for a folder name.
std::string TestFolderName() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-a-test";
  // Path separators and ':' would break the folder name, so a parameterized name such as
  // Inst/Suite.Test/0 becomes Inst.Suite.Test.0.
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ':') c = '.';
  return name;
}

const char kReadBackFile[] = "read-back.txt";

// Splits at '\n', with no empty line after a final newline but inner empty lines kept:
// "a.DB\n\nr\n" gives "a.DB", "" and "r", so an empty index line keeps its place.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find('\n', from);
    out.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return out;
}

}  // namespace

PxlibFixture KeyedNfeWithMemos() {
  PxlibFixture f{"keyed-nfe", "NFeBase_2013", kNfeFields, 4, {}};
  const size_t lengths[] = {0, 1, 240, 241, 2048, 2049, 4096, 100 * 1024, 1024 * 1024};
  int i = 0;
  for (size_t len : lengths) {
    // Row i gets Num_Nota 1000 + i and a date i days after 1 May 2013. For len 0 the first and
    // third memos are null, while the second still holds 3 bytes. The third memo is len / 2 + 1
    // long, so 1025 bytes for 2048.
    f.rows.push_back({Value::Int(1), Value::Int(1000 + i), Value::Int(77), Value::Int(px::DayNumber(2013, 5, 1 + i)),
                      Value::Bytes("3513" + std::to_string(i)), len ? Value::Bytes(Memo(len, unsigned(i))) : Value::Null(),
                      Value::Bytes(Memo(len + 3, unsigned(i + 1))),
                      len ? Value::Bytes(Memo(len / 2 + 1, unsigned(i + 2))) : Value::Null()});
    ++i;
  }
  return f;
}

PxlibFixture UnkeyedScalars() {
  PxlibFixture f{"unkeyed-scalars", "scalars",
                 {{"Name", FieldType::kAlpha, 20},
                  {"Small", FieldType::kShort, 2},
                  {"Big", FieldType::kLong, 4},
                  {"Price", FieldType::kCurrency, 8},
                  {"Ratio", FieldType::kNumber, 8},
                  {"Day", FieldType::kDate, 4},
                  {"Stamp", FieldType::kTimestamp, 8}},
                 0,
                 {}};
  // Every seventh Name and every fifth Ratio are null, so row 0 has both nulls. Small runs from
  // -250 to 249, and Stamp is the day number in milliseconds plus one second per row.
  for (int i = 0; i < 500; ++i) {
    f.rows.push_back({i % 7 ? Value::Bytes("item " + std::to_string(i)) : Value::Null(), Value::Int(i - 250),
                      Value::Int(i * 100003 - 20000000), Value::Float(i * 1.25),
                      i % 5 ? Value::Float(-i / 3.0) : Value::Null(),
                      Value::Int(px::DayNumber(1990 + i % 30, 1 + i % 12, 1 + i % 28)),
                      Value::Float(px::DayNumber(2020, 2, 1) * 86400000.0 + i * 1000.0)});
  }
  return f;
}

PxlibFixture RepairBackup() {
  PxlibFixture f{"repair-backup", "NFeBase_2013", kNfeFields, 4, {}};
  for (int i = 0; i < 60; ++i) f.rows.push_back(RepairRow(i, "3513" + std::to_string(i), RepairNfe(i), "<aut/>"));
  return f;
}

PxlibFixture RepairLive() {
  PxlibFixture f{"repair-live", "NFeBase_2013", kNfeFields, 4, {}};
  for (int i = 0; i < 60; ++i) {
    // Rows where i % 4 is 0 are dropped, 15 of the 60. The rest have keys starting "live" rather
    // than "3513", no NFe memo when i % 3 is 0 and no authorization memo when i % 5 is 0; i 15
    // keeps its row with both memos null.
    if (i % 4 == 0) continue;  // missing from the live table
    f.rows.push_back(RepairRow(i, "live" + std::to_string(i), i % 3 ? RepairNfe(i) : "", i % 5 ? "<aut/>" : ""));
  }
  return f;
}

PxlibFixture MemoCopySource() {
  PxlibFixture f{"memo-copy-source",
                 "src",
                 {{"Id", FieldType::kLong, 4}, {"Name", FieldType::kAlpha, 20}, {"Body", FieldType::kMemo, 250}},
                 1,
                 {}};
  // key_fields 1 makes Id the key; row i has Body of lengths[i] bytes with seed i.
  const size_t lengths[] = {1, 240, 241, 2048, 2049, 4087, 4088, 4096, 8183, 8184, 24000, (1 << 20) + 5};
  for (size_t i = 0; i < std::size(lengths); ++i)
    f.rows.push_back({Value::Int(int(i)), Value::Bytes("p"), Value::Bytes(Body(lengths[i], int(i)))});
  return f;
}

std::vector<PxlibFixture> AllPxlibFixtures() {
  return {KeyedNfeWithMemos(), UnkeyedScalars(), RepairBackup(), RepairLive(), MemoCopySource()};
}

std::string WritePxlibFixtures(const std::string& dir) {
  for (const PxlibFixture& f : AllPxlibFixtures()) {
    const fs::path to = fs::path(dir) / f.name;
    std::error_code ec;
    // The folder is emptied first so that files from an earlier write do not remain.
    // create_directories overwrites ec, so only its error is checked, and the first fixture that
    // fails stops the rest.
    fs::remove_all(to, ec);
    fs::create_directories(to, ec);
    if (ec) return "cannot create " + to.string() + ": " + ec.message();
    const std::string error = WriteWithPxlib(to.string(), f.stem, f.fields, f.key_fields, f.rows);
    if (!error.empty()) return f.name + ": " + error;
  }
  return "";
}

std::string PlacePxlibFixture(const PxlibFixture& fixture, const std::string& dir, std::string* unavailable) {
  unavailable->clear();
  // When pxlib is built, the fixture is written straight into `dir` and `unavailable` stays empty.
  if (kPxlibBuilt) return WriteWithPxlib(dir, fixture.stem, fixture.fields, fixture.key_fields, fixture.rows);
  const std::string root = Folder("CORRIGE_PXLIB_FIXTURES", PXLIB_FIXTURES_DIR);
  const std::string from = root + "/" + fixture.name;
  std::error_code ec;
  // A missing fixture folder is not an error: the empty return with `unavailable` set makes
  // ASSERT_PXLIB_FIXTURE skip the test.
  if (!fs::is_directory(from, ec)) {
    *unavailable = "no table written by pxlib in " + from +
                   " (the Linux build writes them: tests/pxlib_fixtures write DIR, then CORRIGE_PXLIB_FIXTURES=DIR;"
                   " scripts/test --windows does both)";
    return "";
  }
  try {
    CopyFamily(from, fixture.stem, dir);
  } catch (const std::exception& e) {
    return std::string("copying the fixture failed: ") + e.what();
  }
  return "";
}

std::string LeavePxlibReadBack(const std::string& dir, const std::string& db_name, bool with_index,
                               const std::string& password, const std::string& label) {
  // Each test and label gets one folder, emptied and re-created, so running a test again replaces
  // its earlier read-back.
  const fs::path to = fs::path(Folder("CORRIGE_PXLIB_READ_BACK", PXLIB_READ_BACK_DIR)) /
                      (TestFolderName() + (label.empty() ? "" : "." + label));
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to, ec);
  if (ec) return "cannot create " + to.string() + ": " + ec.message();
  try {
    CopyFamily(dir, px::StemOf(db_name), to.string());
  } catch (const std::exception& e) {
    return std::string("copying the table failed: ") + e.what();
  }
  std::unique_ptr<px::Table> t;
  // The callback hands `password` over and declines when it is empty.
  px::Status s = px::Table::Open(to.generic_string(), db_name, px::OpenMode::kRead, &t, [&](int, bool, std::string* p) {
    *p = password;
    return !password.empty();
  });
  if (!s.ok()) return s.text();
  // The first line names the .DB; the second names the .PX when `with_index` asks for it and is
  // empty otherwise.
  std::string text = fs::path(t->path()).filename().string() + "\n";
  if (with_index) {
    if (t->index_path().empty()) return "the table has no .PX";
    text += fs::path(t->index_path()).filename().string();
  }
  text += "\n";
  s = t->Scan([&](const std::string& raw) {
    px::Row row;
    PX_RETURN_IF_ERROR(t->DecodeRow(raw, false, &row));
    for (size_t i = 0; i < t->fields().size(); ++i) {
      const px::Field& f = t->fields()[i];
      if (i) text += '\t';
      // Blob fields are written as "-", just as ReadWithPxlib prints them, so only scalar values
      // are compared.
      text += px::IsBlobType(f.type) ? std::string("-") : px::FormatScalar(f, row[i]);
    }
    text += '\n';
    return px::Status::OK();
  });
  if (!s.ok()) return s.text();
  t.reset();
  WriteFileBytes((to / kReadBackFile).string(), text);
  return "";
}

std::string CheckPxlibReadBacks(const std::string& dir) {
  std::error_code ec;
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_directory() && fs::exists(e.path() / kReadBackFile)) folders.push_back(e.path());
  if (ec) return "cannot list " + dir + ": " + ec.message();
  if (folders.empty()) return "no table to read in " + dir;
  std::sort(folders.begin(), folders.end());
  std::string failures;
  for (const fs::path& folder : folders) {
    const std::vector<std::string> want = Lines(ReadFileBytes((folder / kReadBackFile).string()));
    const std::string name = folder.filename().string();
    if (want.size() < 2) {
      failures += name + ": " + kReadBackFile + " is cut short\n";
      continue;
    }
    std::vector<std::string> got;
    // want[0] and want[1] are file names inside the folder, and an empty second line means the
    // table is read without an index.
    const std::string index = want[1].empty() ? "" : (folder / want[1]).string();
    const std::string error = ReadWithPxlib((folder / want[0]).string(), &got, index);
    const std::vector<std::string> rows(want.begin() + 2, want.end());
    std::string problem = error;
    // The record counts are compared first, then the records in order; only the first difference
    // per table is reported, and every table is still checked.
    if (problem.empty() && got.size() != rows.size())
      problem = "pxlib reads " + std::to_string(got.size()) + " records, our engine " + std::to_string(rows.size());
    for (size_t i = 0; problem.empty() && i < rows.size(); ++i)
      if (got[i] != rows[i]) problem = "record " + std::to_string(i) + ": pxlib reads \"" + got[i] + "\", our engine \"" + rows[i] + "\"";
    if (problem.empty()) {
      std::printf("  %s: pxlib reads the %zu records as our engine read them%s\n", name.c_str(), rows.size(),
                  index.empty() ? "" : " (and loads the .PX)");
    } else {
      std::printf("  %s: FAILED: %s\n", name.c_str(), problem.c_str());
      failures += name + ": " + problem + "\n";
    }
  }
  return failures;
}

}  // namespace testing_support
