// Fuzz target: the structure check over a table family from bytes (parts as for the
// table_family target). A check that finds no fault promises a table that reads whole: every
// record and every blob.
#include <memory>

#include "engine/check/verify.h"
#include "engine/table/table.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzzing {

namespace {

constexpr const char* kStem = "FUZZ";

px::PasswordProvider OnePassword() {
  return [](int attempt, bool, std::string* p) {
    if (attempt > 0) return false;
    *p = "123";
    return true;
  };
}

// Reads every record and blob; the first error, or OK.
px::Status ReadWhole(const ScratchDir& dir) {
  std::unique_ptr<px::Table> t;
  PX_RETURN_IF_ERROR(px::Table::Open(dir.path(), std::string(kStem) + ".DB", px::OpenMode::kRead, &t, OnePassword()));
  return t->Scan([&](const std::string& raw) {
    px::Row row;
    return t->DecodeRow(raw, true, &row);
  });
}

}  // namespace

Result RunOne(std::string_view input) {
  static ScratchDir dir;
  Result r;
  dir.WriteFamily(kStem, SplitParts(input));
  std::vector<px::Finding> findings;
  px::Status s = px::VerifyTable(dir.path() + "/" + kStem + ".DB", OnePassword(), &findings);
  r.ExpectCleanError(s, "VerifyTable");
  if (!s.ok()) return r;
  bool sound = true;
  for (const px::Finding& f : findings) {
    if (f.text.empty()) r.Fault("a finding without text");
    if (f.severity == px::Severity::kFault) sound = false;
  }
  r.accepted = sound;
  if (!sound) return r;
  s = ReadWhole(dir);
  if (!s.ok()) r.Fault("the check found no fault, but reading fails: " + s.text());
  return r;
}

}  // namespace fuzzing

FUZZ_TARGET_ENTRY
