/*
 * Holds one process-wide password provider in a function-local static, replaced by
 * SetPasswordProvider and read back by PasswordProvider.
 */
#include "tables/session.h"

namespace tables {

namespace {
px::PasswordProvider& Slot() {
  static px::PasswordProvider provider;
  return provider;
}
}  // namespace

void SetPasswordProvider(px::PasswordProvider provider) { Slot() = std::move(provider); }
const px::PasswordProvider& PasswordProvider() { return Slot(); }

}  // namespace tables
