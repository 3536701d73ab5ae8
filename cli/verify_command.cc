// corrigexml-cli verify: the XML of every row checked against the row (the access key each
// document names, its check digit, well-formedness), one finding a line, then a summary.
// Exit 0 when no row names another invoice, holds a malformed document or a bad key (rows that
// cannot be verified are warnings), 2 when one does, 1 when the table could not be read.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/passwords.h"
#include "cli/usage.h"
#include "engine/port/file.h"
#include "nfe/table_verify.h"

namespace cli {

int VerifyCommand(const std::vector<std::string>& given) {
  ParsedArguments parsed;
  if (!ParseOrExplain("verify", given, &parsed)) return 1;
  const std::string password_file = parsed.Value("--password-file");
  const std::vector<std::string>& args = parsed.operands;
  nfe::VerifyCounts counts;
  std::string line;
  px::Status s = nfe::VerifyTable(
      px::DirName(args[0]), px::BaseName(args[0]), MakePasswordProvider(password_file),
      [&](const nfe::VerifiedRow& r) {
        for (const nfe::Finding& f : r.verdict.findings) {
          line = f.problem == nfe::Problem::kUnverifiable ? "warning: row " : "fault: row ";
          line += std::to_string(r.number) + (r.key.empty() ? "" : " (key " + r.key + ")") + ": " + f.text + "\n";
          std::fwrite(line.data(), 1, line.size(), stdout);
        }
      },
      &counts);
  if (!s.ok()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\nThe table could not be verified.\n", s.text().c_str());
    return 1;
  }
  std::printf("Rows: %lld\nDocuments: %lld\n%s", (long long)counts.rows, (long long)counts.documents,
              nfe::CountsText(counts).c_str());
  std::printf("%s: %s\n", px::BaseName(args[0]).c_str(),
              counts.faults() ? "the XML does not match its rows" : "every document names its own row's invoice");
  std::fflush(stdout);
  return counts.faults() ? 2 : 0;
}

}  // namespace cli
