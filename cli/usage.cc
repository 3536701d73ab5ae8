/*
 * Commands() holds each command's options, operands and summary. GeneralUsage and CommandUsage
 * render that table through CommandLine, and ParseArguments checks an argument list against one
 * command's entry. It sorts the arguments into valued options, flags and operands, then checks the
 * required options and the operand count. ParseOrExplain joins these steps: it finds the entry by
 * name, parses, and on failure prints the error and that command's usage line to stderr.
 */
#include "cli/usage.h"

#include <algorithm>
#include <cstdio>

#ifndef CORRIGE_VERSION
#define CORRIGE_VERSION "unknown"
#endif

namespace cli {

namespace {

constexpr const char* kProgram = "corrigexml-cli";
// Shared by most commands: optional, and it takes a FILE value.
const OptionSpec kPasswordFile{"--password-file", "FILE", false};

// The system the program was built for.
const char* BuildSystem() {
#if defined(_WIN64)
  return "Windows x86-64";
#elif defined(_WIN32)
  return "Windows x86";
#elif defined(__linux__)
  return "Linux x86-64";
#else
  return "POSIX";
#endif
}

std::string OptionText(const OptionSpec& o) {
  std::string s = o.name;
  if (o.value) s += std::string(" ") + o.value;
  // Required options are shown bare, optional ones in brackets, as in "[--into DIR]".
  return o.required ? s : "[" + s + "]";
}

// The command's line, wrapped under its name where it would pass 100 columns.
std::string CommandLine(const CommandSpec& c, const std::string& lead) {
  std::string line = lead + kProgram + " " + c.name;
  // One column past the program and command name, so that wrapped words line up under the first
  // option.
  const std::string indent(line.size() + 1, ' ');
  std::vector<std::string> words;
  for (const OptionSpec& o : c.options) words.push_back(OptionText(o));
  for (const char* operand : c.operands) words.push_back(operand);
  size_t width = line.size();
  for (const std::string& w : words) {
    // A word that would push the line past column 100 starts a new indented line; a single word
    // longer than that is still placed whole.
    if (width + 1 + w.size() > 100) {
      line += "\n" + indent + w;
      width = indent.size() + w.size();
    } else {
      line += " " + w;
      width += 1 + w.size();
    }
  }
  return line + "\n";
}

}  // namespace

const std::vector<CommandSpec>& Commands() {
  // Built once on first use; FindCommand and the usage texts all read this one table.
  static const std::vector<CommandSpec> commands = {
      {"info", {kPasswordFile}, {"TABLE.DB"}, "the table's header, fields and indexes"},
      {"dump", {{"--full", nullptr, false}, {"--utf8", nullptr, false}, kPasswordFile}, {"TABLE.DB"},
       "every record, a line each"},
      {"check", {kPasswordFile}, {"TABLE.DB"},
       "what is damaged in the table and its files (exit 0 sound, 3 out of date: the next run or\n"
       "           `rebuild` sets it right, 2 damaged: `rebuild` salvages it, 1 could not check)"},
      {"rebuild", {{"--into", "DIR", false}, {"--structure-from", "BACKUP.DB", false}, kPasswordFile}, {"TABLE.DB"},
       "a sound table from what can be read"},
      {"verify", {kPasswordFile}, {"TABLE.DB"},
       "every row's XML against its own invoice (exit 0 each names its own, 2 a row's XML names\n"
       "           another invoice, is not well-formed or has a bad key, 1 could not read)"},
      {"export", {kPasswordFile, {"--from", "YYYY-MM-DD", false}, {"--to", "YYYY-MM-DD", false}}, {"TABLE.DB", "DIR"},
       "every row's XML documents as files named by access key (exit 0, 2 a document was skipped,\n"
       "           1 could not read)"},
      {"run",
       {{"--backup", "DIR", true},
        {"--base", "DIR", true},
        {"--year", "YEAR|Y1,Y2,...|all", false},
        {"--dry-run", nullptr, false},
        {"--report", "FILE", false},
        {"--safety-copy", "DIR", false},
        {"--skip-damaged", nullptr, false},
        kPasswordFile},
       {},
       "the repair of the live NF-e table from the backup copy"},
      {"demo", {}, {"DIR"}, "a backup copy and a live table to try the repair on"},
  };
  return commands;
}

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& c : Commands())
    if (name == c.name) return &c;
  return nullptr;
}

std::string GeneralUsage() {
  std::string s = "usage:\n";
  for (const CommandSpec& c : Commands()) s += CommandLine(c, "  ");
  s += "  ";
  s += kProgram;
  s += " --help | --version\n";
  s += "Commands:\n";
  for (const CommandSpec& c : Commands()) {
    std::string name = c.name;
    // Names are padded to 9 columns so the summaries line up; the summaries' own continuation
    // lines carry 11 spaces to match "  " plus 9.
    name.resize(std::max<size_t>(name.size(), 9), ' ');
    s += "  " + name + c.summary + "\n";
  }
  return s;
}

std::string CommandUsage(const CommandSpec& command) { return CommandLine(command, "usage: "); }

std::string VersionText() {
  std::string s = kProgram;
  // Without CORRIGE_VERSION defined at build time, the text reads "corrigexml-cli unknown (...)".
  s.append(" ").append(CORRIGE_VERSION).append(" (").append(BuildSystem()).append(")\n");
  return s;
}

std::string StrayQuoteText(const std::string& arg) {
  const size_t quote = arg.find('"');
  // An argument with no double quote gets no explanation, and the empty string is returned.
  if (quote == std::string::npos) return "";
  // By Windows' rule \" is a quote in the argument: the path lost its last backslash to it.
  const std::string path = arg.substr(0, quote);
  // Spaces after the quote are skipped, so only real trailing text is named in the message.
  const size_t rest = arg.find_first_not_of(' ', quote + 1);
  std::string text = "The argument " + arg + " holds a double quote, which no name can.\n";
  text += "The quoted path \"" + path + "\\\" ends in a backslash: Windows then takes its closing quote as part of it";
  if (rest != std::string::npos) text += ", and what came after it (" + arg.substr(rest) + ") too";
  text += ".\nWrite the path without the last backslash, \"" + path + "\", or with it doubled, \"" + path + "\\\\\".\n";
  return text;
}

// An option counts as given whether it took a value or was a bare flag.
bool ParsedArguments::Has(const std::string& option) const {
  return values.count(option) || std::find(flags.begin(), flags.end(), option) != flags.end();
}

// A flag has no entry in values, so Value returns `otherwise` for it.
std::string ParsedArguments::Value(const std::string& option, const std::string& otherwise) const {
  auto it = values.find(option);
  return it == values.end() ? otherwise : it->second;
}

bool ParseArguments(const CommandSpec& command, const std::vector<std::string>& args, ParsedArguments* out,
                    std::string* error) {
  *out = ParsedArguments();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const OptionSpec* option = nullptr;
    // Option names must match exactly; an abbreviation or "--name=value" falls through to the
    // unknown-option check.
    for (const OptionSpec& o : command.options)
      if (a == o.name) option = &o;
    if (option && option->value) {
      if (i + 1 >= args.size()) {
        *error = a + " needs " + option->value + ".";
        return false;
      }
      // A repeated valued option keeps its last value, while a repeated flag is pushed once for
      // each time it appears.
      out->values[a] = args[++i];
    } else if (option) {
      out->flags.push_back(a);
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "Unknown option " + a + ".";
      return false;
    } else {
      out->operands.push_back(a);
    }
  }
  for (const OptionSpec& o : command.options) {
    if (o.required && !out->Has(o.name)) {
      *error = std::string(o.name) + " is required.";
      return false;
    }
  }
  if (out->operands.size() != command.operands.size()) {
    if (out->operands.size() < command.operands.size())
      *error = std::string(command.operands[out->operands.size()]) + " is missing.";
    else
      *error = "Too many arguments: " + out->operands[command.operands.size()] + ".";
    return false;
  }
  return true;
}

// `command` must name an entry of Commands(), because the spec is used without a null check.
bool ParseOrExplain(const char* command, const std::vector<std::string>& args, ParsedArguments* out) {
  const CommandSpec* spec = FindCommand(command);
  std::string error;
  if (ParseArguments(*spec, args, out, &error)) return true;
  std::fprintf(stderr, "%s\n%s", error.c_str(), CommandUsage(*spec).c_str());
  return false;
}

}  // namespace cli
