#include "window/window_actions.h"

#include <algorithm>
#include <vector>

#include "repair/xml_check.h"
#include "tables/session.h"

namespace window {

namespace {

// Keeps, for the length of one run, the answers the operator gives to the password prompt, so
// that the XML check after the run opens a protected backup with them instead of asking again.
// They live in memory only and are wiped when the run is over.
class RunPasswords {
 public:
  RunPasswords() : asked_(tables::PasswordProvider()) {
    if (!asked_) return;
    tables::SetPasswordProvider([this](int attempt, bool wrong, std::string* password) {
      if (!asked_(attempt, wrong, password)) return false;
      given_.push_back(*password);
      return true;
    });
  }
  ~RunPasswords() {
    if (asked_) tables::SetPasswordProvider(asked_);
    for (std::string& p : given_) std::fill(p.begin(), p.end(), '\0');
  }
  RunPasswords(const RunPasswords&) = delete;
  RunPasswords& operator=(const RunPasswords&) = delete;

  // Offers the answers given, the latest first, and never asks.
  px::PasswordProvider Replay() const {
    return [this](int attempt, bool, std::string* password) {
      if (attempt < 0 || static_cast<size_t>(attempt) >= given_.size()) return false;
      *password = given_[given_.size() - 1 - static_cast<size_t>(attempt)];
      return true;
    };
  }

 private:
  px::PasswordProvider asked_;
  std::vector<std::string> given_;
};

}  // namespace

void RunRepairFromWindow(const RunInputs& inputs, tables::NfeComponents& components, GridRows& grid,
                         repair::ProgressIndicator& progress, repair::MessageBox& box) {
  grid.WritePending();
  RunPasswords passwords;
  repair::RepairRun(inputs.backup_dir, inputs.base_dir, inputs.year, components.TOrigemBKP, components.TDestinoRAVELO,
                    progress, box);
  // After the closing message, and only when the backup's XML does not match its rows.
  const std::string xml = repair::BackupXmlFindings(inputs.backup_dir, inputs.year, passwords.Replay());
  if (!xml.empty()) box.Show(xml);
}

void WritePendingBeforeClose(GridRows& grid, const std::function<void(std::exception_ptr)>& show_failure) {
  try {
    grid.WritePending();
  } catch (...) {
    show_failure(std::current_exception());
    // Given up, so that closing the table writes nothing of it.
    try {
      grid.Cancel();
    } catch (...) {
    }
  }
}

}  // namespace window
