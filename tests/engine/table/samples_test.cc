// Every real table in the shared sample folder reads exactly as its expected file says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/table/table.h"
#include "tests/support/table_check.h"

namespace {

namespace fs = std::filesystem;

// Splits at every tab, so "a\tb" gives {"a", "b"}, a trailing tab gives a last empty field and a
// line with no tab gives one field; on the last piece find returns npos and substr clamps the
// length to the rest of the line.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t p = line.find('\t', start);
    out.push_back(line.substr(start, p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// Collects the .tsv paths relative to SAMPLES_DIR/expected, sorted so that the generated test
// names come in a fixed order; with no such folder the list is empty and the parameterized suite
// has no instances.
std::vector<std::string> ExpectedFiles() {
  std::vector<std::string> out;
  fs::path root = fs::path(SAMPLES_DIR) / "expected";
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ".tsv")
      out.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

class SampleTable : public ::testing::TestWithParam<std::string> {};

TEST_P(SampleTable, ReadsAsExpected) {
  const std::string rel = GetParam();
  // The table sits at the same relative path under SAMPLES_DIR with the four characters of ".tsv"
  // dropped, so "dir/x.DB.tsv" names SAMPLES_DIR/dir/x.DB.
  const fs::path table = fs::path(SAMPLES_DIR) / rel.substr(0, rel.size() - 4);
  std::ifstream in(fs::path(SAMPLES_DIR) / "expected" / rel, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_FALSE(lines.empty());

  std::unique_ptr<px::Table> t;
  const std::string dir = table.parent_path().string(), name = table.filename().string();
  px::Status s = px::Table::Open(dir, name, px::OpenMode::kRead, &t);
  // rfind with position 0 only matches at the start, so this is a prefix test on the relative
  // path.
  if (rel.rfind("paradoxdriver/encrypt/", 0) == 0) {
    // Opened without a password, a protected table says that it needs one; a wrong password is
    // refused and asked again; the right one opens it.
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.code(), px::kNeedPassword) << s.text();
    std::vector<std::string> answers = {"124", "1234", "123"};
    std::vector<bool> told_wrong;
    // Attempt 0 is told nothing wrong and gets "124"; after it is refused, attempt 1 gets "1234"
    // and, after that is refused too, attempt 2 gets "123", which gives the recorded {false, true,
    // true}.
    s = px::Table::Open(dir, name, px::OpenMode::kRead, &t, [&](int attempt, bool wrong, std::string* p) {
      told_wrong.push_back(wrong);
      if (size_t(attempt) >= answers.size()) return false;
      *p = answers[size_t(attempt)];
      return true;
    });
    EXPECT_EQ(told_wrong, (std::vector<bool>{false, true, true}));
    // The callback answers only attempt 0, so once "secret" is refused it gives up and the open
    // fails with the invalid-password code.
    px::Status wrong = px::Table::Open(dir, name, px::OpenMode::kRead, &t, [](int attempt, bool, std::string* p) {
      *p = "secret";
      return attempt == 0;
    });
    EXPECT_EQ(wrong.code(), px::kInvalidPassword);
    s = px::Table::Open(dir, name, px::OpenMode::kRead, &t, [](int, bool, std::string* p) {
      *p = "123";
      return true;
    });
  }
  ASSERT_TRUE(s.ok()) << s.text();

  std::string names;
  for (size_t i = 0; i < t->fields().size(); ++i) names += (i ? "\t" : "") + t->fields()[i].name;
  // The first line of the expected file holds the field names joined by tabs.
  EXPECT_EQ(names, lines[0]);

  std::vector<std::string> got;
  s = t->Scan([&](const std::string& raw) {
    got.push_back(testing_support::ExpectedStyleLine(*t, raw));
    return px::Status::OK();
  });
  ASSERT_TRUE(s.ok()) << s.text();
  // Each line after the header is one record, in the order the scan yields them, and the header's
  // record count must agree.
  ASSERT_EQ(got.size(), lines.size() - 1);
  EXPECT_EQ(t->record_count(), got.size());
  for (size_t r = 0; r < got.size(); ++r) {
    auto want = SplitTabs(lines[r + 1]);
    auto have = SplitTabs(got[r]);
    ASSERT_EQ(have.size(), want.size()) << "record " << r + 1 << ": " << got[r];
    for (size_t c = 0; c < want.size(); ++c) {
      if (want[c] == "*") continue;  // not checked by the expected files
      EXPECT_EQ(have[c], want[c]) << rel << " record " << r + 1 << " field " << t->fields()[c].name;
    }
  }
}

// Test names are the relative paths with each character that is not a letter or digit turned into
// '_'.
INSTANTIATE_TEST_SUITE_P(Samples, SampleTable, ::testing::ValuesIn(ExpectedFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SampleTable);

TEST(SampleFolder, PresentOrSkipped) {
  if (!fs::exists(fs::path(SAMPLES_DIR) / "expected")) GTEST_SKIP() << "no sample folder at " << SAMPLES_DIR;
  // When the folder is there, at least 80 expected files must be found.
  EXPECT_GE(ExpectedFiles().size(), 80u);
}

}  // namespace
