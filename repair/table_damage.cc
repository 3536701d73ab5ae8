#include "repair/table_damage.h"

#include <vector>

#include "engine/check/verify.h"

namespace repair {

namespace {

// Enough of the check's findings to tell the damage apart; `check` lists them all.
constexpr int kFaultsShown = 3;

// The engine's code for damage in the file a fault names.
uint16_t CodeFor(const px::Finding& f) {
  const auto dot = f.file.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : f.file.substr(dot + 1);
  if (px::EqualsIgnoreCase(ext, "MB")) return px::kMemoCorrupt;
  if (px::EqualsIgnoreCase(ext, "DB")) return px::kFileCorrupt;
  return px::kIndexCorrupt;
}

}  // namespace

px::Status CheckNotDamaged(px::Table& table) {
  std::vector<px::Finding> findings;
  PX_RETURN_IF_ERROR(px::VerifyOpenTable(table, &findings));
  if (px::VerdictOf(findings) != px::Verdict::kDamaged) return px::Status::OK();
  std::vector<std::string> lines = {"Table: " + table.path()};
  int faults = 0;
  uint16_t code = px::kFileCorrupt;
  for (const px::Finding& f : findings) {
    if (f.severity != px::Severity::kFault) continue;
    if (++faults == 1) code = CodeFor(f);
    if (faults <= kFaultsShown) lines.push_back(px::FormatFinding(f));
  }
  if (faults > kFaultsShown) lines.push_back("... and " + std::to_string(faults - kFaultsShown) + " more faults.");
  return px::Status::Error(code, lines);
}

}  // namespace repair
