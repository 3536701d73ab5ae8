// Windows: pxlib is not built for it. The tests take pxlib's tables and reads through
// pxlib_fixtures.h instead; these answer with the reason should one call them all the same.
#include "tests/support/pxlib_writer.h"

namespace testing_support {

std::string WriteWithPxlib(const std::string&, const std::string&, const std::vector<PxField>&, int,
                           const std::vector<px::Row>&) {
  return "pxlib is not built for Windows";
}

std::string ReadWithPxlib(const std::string&, std::vector<std::string>*, const std::string&, std::string*) {
  return "pxlib is not built for Windows";
}

std::string ReadMemosWithPxlib(const std::string&, const std::string&, std::vector<std::string>*) {
  return "pxlib is not built for Windows";
}

}  // namespace testing_support
