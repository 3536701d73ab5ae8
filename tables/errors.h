// Failures of the table layer: EDatabaseError ("Component: text") for the components' own
// rules, EDBEngineError for what the engine reports, with its code and text lines.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/status.h"

namespace tables {

// Messages are UTF-8.
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
  // "%s: %s" with the component's name first.
  EDatabaseError(const std::string& component, const std::string& text)
      : std::runtime_error(component + ": " + text) {}
};

class EDBEngineError : public EDatabaseError {
 public:
  explicit EDBEngineError(const px::Status& status);
  EDBEngineError(uint16_t code, std::vector<std::string> lines);
  uint16_t error_code() const { return code_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  uint16_t code_;
  std::vector<std::string> lines_;
};

// Raised by controls for a property value they refuse ("%s property out of range").
class EInvalidOperation : public std::runtime_error {
 public:
  explicit EInvalidOperation(const std::string& message) : std::runtime_error(message) {}
};

// Whether an engine failure is damage to the table's files (a header, block, memo or index that
// does not read, an index out of date, a member of the family missing), which corrigexml-cli
// check finds and rebuild repairs.
bool IsDamage(uint16_t code);
// The line that ends the failure of an open that met damage.
inline constexpr const char* kDamageHint =
    "The table is damaged: corrigexml-cli check shows where, corrigexml-cli rebuild salvages it (with "
    "--structure-from BACKUP.DB when the table's own header does not read).";

// Throws EDBEngineError when the engine call failed.
void Check(const px::Status& status);

// printf-style formatting of the components' message texts.
std::string Format(const char* fmt, const std::vector<std::string>& args);

// The text the error box shows for a failure: the innermost nested failure's message when it
// is not empty, else the failure's own; a "." appended when the last character is above "."
// in code order.
std::string ErrorBoxText(const std::exception& e);
std::string AppendPeriod(std::string text);

}  // namespace tables
