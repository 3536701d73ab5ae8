// What the standard error box shows for a failure: the innermost nested failure's message when
// it is not empty, else the failure's own, with "." appended when its last character is above
// "." in code order (tables::ErrorBoxText); a failure that is no std::exception gets a fixed
// text. A silent abort (EAbort) shows no box at all.
#pragma once

#include <exception>
#include <string>

namespace window {

// The silent abort: a failure that stops what is being done without telling the operator.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

bool IsSilentAbort(std::exception_ptr failure);
// UTF-8.
std::string ErrorBoxTextOf(std::exception_ptr failure);

}  // namespace window
