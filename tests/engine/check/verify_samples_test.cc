// The structure check over every real table in the shared sample folder: each gets the verdict
// kept here, with the finding that decides it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/check/verify.h"

namespace {

namespace fs = std::filesystem;

enum class Verdict { kSound, kWarnings, kFaults };

struct Expected {
  const char* table;  // under the sample folder
  Verdict verdict;
  const char* file;  // the file a deciding finding names ("" for a sound table)
  const char* text;  // part of that finding's text
};

// Tables not listed here are sound: no finding at all.
const Expected kNotSound[] = {
    // Maintained indexes with a descending field are not compared (this engine does not order them).
    {"KsmProj/Counts.DB", Verdict::kWarnings, "Counts.XG0", "orders a field descending"},
    {"KsmProj/KartA.DB", Verdict::kWarnings, "KartA.XG0", "orders a field descending"},
    // One zeroed block past the counted ones in the .PX.
    {"RADStudio10.4Demos/biolife.db", Verdict::kWarnings, "biolife.px", "one block past the 1 the header counts"},
    // A maintained index laid out for an older layout of the table.
    {"RADStudio10.4Demos/events.db", Verdict::kFaults, "events.xg0", "does not fit the table's fields"},
    // Keyed tables without their .PX.
    {"Rparadox/TypSammlung.DB", Verdict::kFaults, "TypSammlung.PX", "primary index is missing"},
    {"Rparadox/biolife.db", Verdict::kFaults, "biolife.PX", "primary index is missing"},
    {"Rparadox/country.db", Verdict::kFaults, "country.PX", "primary index is missing"},
    // Leaked values the original engine left in the .MB.
    {"Rparadox/mushrooms.db", Verdict::kWarnings, "mushrooms.mb", "Reclaimable: 1168900 bytes in 10 allocations that no record points to"},
    // A DOS-era .PX that lacks the unused tail of its last block.
    {"paradoxdriver/db/AREACODE.DB", Verdict::kWarnings, "AREACODE.PX", "ends 1024 bytes before the end of its block 1"},
};

std::vector<std::string> SampleTables() {
  std::vector<std::string> out;
  const fs::path root(SAMPLES_DIR);
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), root).generic_string();
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (ext == ".DB" && rel.rfind("expected/", 0) != 0) out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(VerifySamples, EveryTableGetsItsVerdict) {
  const std::vector<std::string> tables = SampleTables();
  if (tables.empty()) GTEST_SKIP() << "no sample folder";
  std::set<std::string> listed;
  for (const Expected& e : kNotSound) {
    listed.insert(e.table);
    EXPECT_TRUE(std::find(tables.begin(), tables.end(), e.table) != tables.end()) << e.table << " is not in the samples";
  }
  const px::PasswordProvider password = [](int attempt, bool, std::string* p) {
    *p = "123";  // the encrypted samples' password
    return attempt == 0;
  };
  for (const std::string& rel : tables) {
    SCOPED_TRACE(rel);
    std::vector<px::Finding> found;
    px::Status s = px::VerifyTable((fs::path(SAMPLES_DIR) / rel).string(), password, &found);
    ASSERT_TRUE(s.ok()) << s.text();
    std::string listing;
    int faults = 0;
    for (const auto& f : found) {
      listing += px::FormatFinding(f) + "\n";
      faults += f.severity == px::Severity::kFault;
    }
    const Expected* want = nullptr;
    for (const Expected& e : kNotSound)
      if (rel == e.table) want = &e;
    if (!want) {
      EXPECT_TRUE(found.empty()) << listing;
      continue;
    }
    const px::Severity deciding = want->verdict == Verdict::kFaults ? px::Severity::kFault : px::Severity::kWarning;
    if (want->verdict == Verdict::kWarnings) {
      EXPECT_EQ(faults, 0) << listing;
    }
    bool hit = false;
    for (const auto& f : found)
      hit = hit || (f.severity == deciding && f.file == want->file && f.text.find(want->text) != std::string::npos);
    EXPECT_TRUE(hit) << "expected " << want->file << ": " << want->text << "\n" << listing;
  }
}

}  // namespace
