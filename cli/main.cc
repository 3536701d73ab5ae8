// corrigexml-cli: inspects Paradox tables and repairs the NF-e table from the command line.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  corrigexml-cli info [--password-file FILE] TABLE.DB\n"
               "  corrigexml-cli dump [--full] [--utf8] [--password-file FILE] TABLE.DB\n"
               "  corrigexml-cli check [--password-file FILE] TABLE.DB\n"
               "      exit 0 sound, 3 out of date (the next run or `rebuild` sets it right),\n"
               "      2 damaged (`rebuild` salvages it), 1 could not check\n"
               "  corrigexml-cli rebuild [--into DIR] [--structure-from BACKUP.DB] [--password-file FILE] TABLE.DB\n"
               "  corrigexml-cli verify [--password-file FILE] TABLE.DB\n"
               "  corrigexml-cli export [--password-file FILE] TABLE.DB DIR [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
               "  corrigexml-cli run --backup DIR --base DIR [--year YEAR|Y1,Y2,...|all] [--dry-run] [--report FILE] [--skip-damaged]\n"
               "                     [--password-file FILE]\n"
               "  corrigexml-cli demo DIR\n");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file that reaches the size limit set for the process fails its write, which the engine
  // reports as a full disk and stops cleanly on, instead of the signal ending the process midway.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  cli::PrepareStandardStreams();
  std::vector<std::string> args = cli::CommandLineArguments(argc, argv);
  if (args.empty()) {
    Usage();
    return 1;
  }
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "info") return cli::InfoCommand(args);
  if (command == "dump") return cli::DumpCommand(args);
  if (command == "check") return cli::CheckCommand(args);
  if (command == "rebuild") return cli::RebuildCommand(args);
  if (command == "run") return cli::RunCommand(args);
  if (command == "demo") return cli::DemoCommand(args);
  if (command == "verify") return cli::VerifyCommand(args);
  if (command == "export") return cli::ExportCommand(args);
  Usage();
  return 1;
}
