// The commands of corrigexml-cli. Each returns the process exit code.
#pragma once

#include <string>
#include <vector>

namespace cli {

int InfoCommand(const std::vector<std::string>& args);
int DumpCommand(const std::vector<std::string>& args);
int CheckCommand(const std::vector<std::string>& args);
int RebuildCommand(const std::vector<std::string>& args);
int RunCommand(const std::vector<std::string>& args);
int DemoCommand(const std::vector<std::string>& args);
int VerifyCommand(const std::vector<std::string>& args);
int ExportCommand(const std::vector<std::string>& args);

}  // namespace cli
