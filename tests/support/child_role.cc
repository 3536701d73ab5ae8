// The roles a test program can play in a child process, found by name at the start of main(),
// and the command line that names one: the program, kRoleFlag, the role, the channel's two ends
// ("READ,WRITE" as numbers), then the role's own arguments.
#include "tests/support/child_role.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace testing_support {

namespace {

const char kRoleFlag[] = "--test-child-role";

std::map<std::string, RoleFunction>& Roles() {
  static std::map<std::string, RoleFunction> roles;
  return roles;
}

}  // namespace

RoleRegistration::RoleRegistration(const char* name, RoleFunction fn) {
  if (!Roles().emplace(name, fn).second) {
    std::fprintf(stderr, "the child role %s is registered twice\n", name);
    std::abort();
  }
}

std::vector<std::string> RoleCommandLine(const std::string& role, intptr_t read_end, intptr_t write_end,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ProgramPath(), kRoleFlag, role,
                                   std::to_string(read_end) + "," + std::to_string(write_end)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool RunRoleIfAsked(int argc, char** argv, int* exit_code) {
  if (argc < 2 || std::string(argv[1]) != kRoleFlag) return false;
  const std::vector<std::string> all = ProgramArguments(argc, argv);
  if (all.size() < 4) {
    std::fprintf(stderr, "%s needs a role and its channel\n", kRoleFlag);
    *exit_code = 125;
    return true;
  }
  const auto role = Roles().find(all[2]);
  if (role == Roles().end()) {
    std::fprintf(stderr, "no child role %s in this program\n", all[2].c_str());
    *exit_code = 125;
    return true;
  }
  char* comma = nullptr;
  const intptr_t read_end = intptr_t(std::strtoll(all[3].c_str(), &comma, 10));
  const intptr_t write_end = intptr_t(std::strtoll(comma + (*comma == ',' ? 1 : 0), nullptr, 10));
  WriteOutputAsBytes();
  RoleChannel test(read_end, write_end);
  const std::vector<std::string> args(all.begin() + 4, all.end());
  *exit_code = role->second(args, test);
  std::fflush(nullptr);
  return true;
}

ChildResult RunRole(const std::string& role, const std::vector<std::string>& args, const ChildLimits& limits) {
  RoleProcess child(role, args, limits);
  return child.Wait();
}

}  // namespace testing_support
