// corrigexml-cli's own text: the usage printed from the table the parser uses, where each way of
// asking for it sends it, the exit code each gives, and the version line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/usage.h"
#include "tests/support/child_process.h"

namespace {

using testing_support::ChildResult;
using testing_support::RunCliArgs;

TEST(CliUsage, EachWayOfAskingGetsTheUsageWhereAndWithTheCodeItShould) {
  struct Case {
    std::vector<std::string> args;
    bool on_stdout;
    int exit_code;
  };
  const Case cases[] = {
      {{}, false, 2},
      {{"--help"}, true, 0},
      {{"-h"}, true, 0},
      {{"/?"}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
    const ChildResult r = RunCliArgs(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(c.on_stdout ? r.out : r.err, cli::GeneralUsage());
    EXPECT_EQ(c.on_stdout ? r.err : r.out, "");
  }
}

TEST(CliUsage, NamesEveryOptionOfEveryCommandAndTheParserTakesEachOne) {
  const std::string usage = RunCliArgs({"--help"}).out;
  for (const cli::CommandSpec& c : cli::Commands()) {
    SCOPED_TRACE(c.name);
    const ChildResult help = RunCliArgs({c.name, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, cli::CommandUsage(c));
    // The command's line of the general usage: from its name to the next line that starts with
    // the program's name.
    const size_t at = usage.find(std::string("corrigexml-cli ") + c.name + " ");
    const size_t at_bare = usage.find(std::string("corrigexml-cli ") + c.name + "\n");
    ASSERT_TRUE(at != std::string::npos || at_bare != std::string::npos) << usage;
    const size_t from = at != std::string::npos ? at : at_bare;
    const std::string line = usage.substr(from, usage.find("  corrigexml-cli ", from + 1) - from);
    for (const cli::OptionSpec& o : c.options) {
      SCOPED_TRACE(o.name);
      EXPECT_NE(line.find(o.name), std::string::npos) << line;
      // Given alone, an option is taken: what the command says is about something else (a
      // missing table or folder), never the option itself.
      std::vector<std::string> args = {c.name, o.name};
      if (o.value) args.push_back("x");
      const ChildResult r = RunCliArgs(args);
      EXPECT_EQ(r.err.find("Unknown option"), std::string::npos) << r.err;
    }
  }
  // What the technician missed.
  for (const char* option : {"--safety-copy", "--password-file"}) EXPECT_NE(usage.find(option), std::string::npos);
}

TEST(CliUsage, AMisuseNamesWhatIsWrongAndShowsTheCommandsUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
    std::string command;
  };
  const Case cases[] = {
      {{"run", "--base", "b"}, "--backup is required.", "run"},
      {{"run", "--backup", "a", "--base", "b", "--frobnicate"}, "Unknown option --frobnicate.", "run"},
      {{"dump", "--password-file"}, "--password-file needs FILE.", "dump"},
      {{"info"}, "TABLE.DB is missing.", "info"},
      {{"check", "a.db", "b.db"}, "Too many arguments: b.db.", "check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    const ChildResult r = RunCliArgs(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.first_line + "\n" + cli::CommandUsage(*cli::FindCommand(c.command)));
  }
  const ChildResult unknown = RunCliArgs({"frobnicate"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Unknown command frobnicate.\n" + cli::GeneralUsage());
}

TEST(CliUsage, VersionNamesTheBuildsSystem) {
  const ChildResult r = RunCliArgs({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, cli::VersionText());
#ifdef _WIN32
  EXPECT_NE(r.out.find("(Windows"), std::string::npos) << r.out;
#else
  EXPECT_NE(r.out.find("(Linux"), std::string::npos) << r.out;
#endif
  EXPECT_EQ(r.out.rfind("corrigexml-cli ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("unknown"), std::string::npos) << "the build gives no version: " << r.out;
}

// A quoted path ending in a backslash, as Windows splits it: the closing quote stays in the
// argument and the arguments after it are taken in. On Windows the program says so and how to
// write it before doing anything; elsewhere a quote is a name's character like any other.
TEST(CliStrayQuote, AQuotedPathEndingInABackslashIsExplained) {
  struct Case {
    std::string arg;
    std::string swallowed;  // "" when nothing came after the quote
  };
  const Case cases[] = {
      {"Z:\\Backup Ravelo\" --dry-run", "--dry-run"},
      {"C:\\Backup\" --base D:\\Base --dry-run", "--base D:\\Base --dry-run"},
      {"Z:\\Backup\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const std::string path = c.arg.substr(0, c.arg.find('"'));
    const std::string text = cli::StrayQuoteText(c.arg);
    EXPECT_EQ(text.rfind("The argument " + c.arg + " holds a double quote", 0), 0u) << text;
    EXPECT_NE(text.find("\"" + path + "\\\" ends in a backslash"), std::string::npos) << text;
    EXPECT_EQ(text.find("what came after it"), c.swallowed.empty() ? std::string::npos : text.find("what came after it"));
    if (!c.swallowed.empty()) {
      EXPECT_NE(text.find("(" + c.swallowed + ")"), std::string::npos) << text;
    }
    EXPECT_NE(text.find("\"" + path + "\", or with it doubled, \"" + path + "\\\\\"."), std::string::npos) << text;

    const ChildResult r = RunCliArgs({"run", "--backup", c.arg, "--base", "b"});
#ifdef _WIN32
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, text);
#else
    EXPECT_EQ(r.err.find("double quote"), std::string::npos) << r.err;
#endif
  }
  EXPECT_EQ(cli::StrayQuoteText("Z:\\Backup\\"), "");
}

}  // namespace
