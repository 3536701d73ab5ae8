// corrigexml-cli check: the structure check of a table family, one finding a line, then a
// summary line. Exit 0 when sound (warnings allowed), 3 when out of date (what the next write of
// ours or a rebuild sets right, and nothing worse), 2 with faults, 1 when it could not check.
#include <cstdio>
#include <string>

#include "cli/usage.h"
#include "cli/commands.h"
#include "cli/passwords.h"
#include "engine/check/verify.h"
#include "engine/port/file.h"

namespace cli {

int CheckCommand(const std::vector<std::string>& given) {
  ParsedArguments parsed;
  if (!ParseOrExplain("check", given, &parsed)) return 1;
  const std::string password_file = parsed.Value("--password-file");
  const std::vector<std::string>& args = parsed.operands;
  std::vector<px::Finding> findings;
  px::Status s = px::VerifyTable(args[0], MakePasswordProvider(password_file), &findings);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\nThe table could not be checked.\n", s.text().c_str());
    return 1;
  }
  int faults = 0, stale = 0, warnings = 0;
  for (const px::Finding& f : findings) {
    std::printf("%s\n", px::FormatFinding(f).c_str());
    (f.severity == px::Severity::kFault ? faults : f.severity == px::Severity::kOutOfDate ? stale : warnings)++;
  }
  auto plural = [](int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
  std::string counts;
  if (faults > 0) counts += ", " + plural(faults, "fault", "faults");
  if (stale > 0) counts += ", " + plural(stale, "finding out of date", "findings out of date");
  if (warnings > 0) counts += ", " + plural(warnings, "warning", "warnings");
  const std::string name = px::BaseName(args[0]);
  switch (px::VerdictOf(findings)) {
    case px::Verdict::kDamaged:
      // A plain rebuild needs the table's own header; a backup copy lends one that does not read.
      std::printf("%s: damaged%s: `rebuild` salvages it (`rebuild --structure-from BACKUP.DB` when its header "
                  "does not read)\n",
                  name.c_str(), counts.c_str());
      break;
    case px::Verdict::kOutOfDate:
      std::printf("%s: out of date%s: the next run or `rebuild` sets it right\n", name.c_str(), counts.c_str());
      break;
    case px::Verdict::kSound:
      std::printf("%s: sound%s\n", name.c_str(), counts.c_str());
      break;
  }
  std::fflush(stdout);
  switch (px::VerdictOf(findings)) {
    case px::Verdict::kDamaged: return 2;
    case px::Verdict::kOutOfDate: return 3;
    case px::Verdict::kSound: break;
  }
  return 0;
}

}  // namespace cli
