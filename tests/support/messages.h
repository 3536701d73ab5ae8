// The message of the exception a call throws ("" when it throws none).
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace testing_support {

inline std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace testing_support
