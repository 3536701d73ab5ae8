// The command line's commands, their options and operands, in one table: the usage text is
// printed from it and every command's arguments are parsed by it, so the two cannot disagree.
// A new command or option is one more row.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cli {

struct OptionSpec {
  const char* name;   // "--backup"
  const char* value;  // what follows it ("DIR"); nullptr for a flag
  bool required;
};

struct CommandSpec {
  const char* name;
  std::vector<OptionSpec> options;
  std::vector<const char*> operands;  // each one required, in order
  const char* summary;
};

const std::vector<CommandSpec>& Commands();
// nullptr for a name no command has.
const CommandSpec* FindCommand(const std::string& name);

// "usage:" and a line for each command.
std::string GeneralUsage();
// "usage: corrigexml-cli NAME ..." for one command.
std::string CommandUsage(const CommandSpec& command);
// Where an argument holds a double quote: on Windows a quoted path that ends in a backslash
// ("Z:\Backup\") takes its closing quote as a character of the argument and runs on into the
// arguments after it. What happened and how to write it; "" for an argument without a quote.
std::string StrayQuoteText(const std::string& arg);
// "corrigexml-cli VERSION (SYSTEM)".
std::string VersionText();

struct ParsedArguments {
  std::map<std::string, std::string> values;  // options that take a value, by name
  std::vector<std::string> flags;
  std::vector<std::string> operands;
  bool Has(const std::string& option) const;
  std::string Value(const std::string& option, const std::string& otherwise = "") const;
};

// Parses a command's arguments (after its name) by its row of the table. On a misuse, returns
// false with what is wrong in `error`.
bool ParseArguments(const CommandSpec& command, const std::vector<std::string>& args, ParsedArguments* out,
                    std::string* error);

// Parses them or prints what is wrong and the command's usage on stderr: false then, and the
// command ends with exit code 1.
bool ParseOrExplain(const char* command, const std::vector<std::string>& args, ParsedArguments* out);

}  // namespace cli
