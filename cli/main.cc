// corrigexml-cli: inspects Paradox tables and repairs the NF-e table from the command line.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/usage.h"

namespace {

bool AsksForHelp(const std::string& a) { return a == "--help" || a == "-h" || a == "/?"; }

int Dispatch(std::vector<std::string> args) {
  // No arguments is how a program started by a double click or by a bare name begins: the usage,
  // as for a misuse.
  if (args.empty()) {
    std::fputs(cli::GeneralUsage().c_str(), stderr);
    return 2;
  }
  if (cli::QuotesAreStray()) {
    for (const std::string& a : args) {
      const std::string stray = cli::StrayQuoteText(a);
      if (stray.empty()) continue;
      std::fputs(stray.c_str(), stderr);
      return 1;
    }
  }
  const std::string command = args.front();
  args.erase(args.begin());
  if (AsksForHelp(command)) {
    std::fputs(cli::GeneralUsage().c_str(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::fputs(cli::VersionText().c_str(), stdout);
    return 0;
  }
  const cli::CommandSpec* spec = cli::FindCommand(command);
  if (!spec) {
    std::fprintf(stderr, "Unknown command %s.\n%s", command.c_str(), cli::GeneralUsage().c_str());
    return 1;
  }
  for (const std::string& a : args) {
    if (AsksForHelp(a)) {
      std::fputs(cli::CommandUsage(*spec).c_str(), stdout);
      return 0;
    }
  }
  if (command == "info") return cli::InfoCommand(args);
  if (command == "dump") return cli::DumpCommand(args);
  if (command == "check") return cli::CheckCommand(args);
  if (command == "rebuild") return cli::RebuildCommand(args);
  if (command == "run") return cli::RunCommand(args);
  if (command == "demo") return cli::DemoCommand(args);
  if (command == "verify") return cli::VerifyCommand(args);
  if (command == "export") return cli::ExportCommand(args);
  std::fprintf(stderr, "The command %s has no handler.\n", command.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file that reaches the size limit set for the process fails its write, which the engine
  // reports as a full disk and stops cleanly on, instead of the signal ending the process midway.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  cli::PrepareStandardStreams();
  const int rc = Dispatch(cli::CommandLineArguments(argc, argv));
  // Started from Explorer, the window this program was given closes when it ends: what it said
  // would flash by unread.
  if (cli::StartedWithoutConsoleOfItsOwn()) {
    std::fprintf(stderr,
                 "\ncorrigexml-cli is a console program: open a command prompt (cmd) in this folder and run it "
                 "there, for example\n  corrigexml-cli --help\nPress a key to close this window.\n");
    cli::WaitForKey();
  }
  return rc;
}
