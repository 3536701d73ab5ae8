// corrigexml-cli check: the structure check of a table family, one finding a line, then a
// summary line. Exit 0 when sound (warnings allowed), 2 with faults, 1 when it could not check.
#include <cstdio>
#include <string>

#include "cli/usage.h"
#include "cli/commands.h"
#include "cli/passwords.h"
#include "engine/file.h"
#include "engine/table_verify.h"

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
  int faults = 0, warnings = 0;
  for (const px::Finding& f : findings) {
    std::printf("%s\n", px::FormatFinding(f).c_str());
    (f.severity == px::Severity::kFault ? faults : warnings)++;
  }
  auto plural = [](int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); };
  const std::string name = px::BaseName(args[0]);
  if (faults > 0)
    std::printf("%s: damaged, %s, %s\n", name.c_str(), plural(faults, "fault").c_str(), plural(warnings, "warning").c_str());
  else if (warnings > 0)
    std::printf("%s: sound, %s\n", name.c_str(), plural(warnings, "warning").c_str());
  else
    std::printf("%s: sound\n", name.c_str());
  std::fflush(stdout);
  return faults > 0 ? 2 : 0;
}

}  // namespace cli
