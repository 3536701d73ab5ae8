/*
 * Rethrows a stored failure to sort it by type: EAbort is the silent abort, any std::exception
 * gets tables::ErrorBoxText, and anything else gets a fixed sentence.
 */
#include "window/failure_text.h"

#include "tables/errors.h"

namespace window {

bool IsSilentAbort(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EAbort&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string ErrorBoxTextOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return tables::ErrorBoxText(e);
  } catch (...) {
    return "An unknown failure occurred.";
  }
}

}  // namespace window
