// The repair run: walks every row of the backup copy, inserts the live rows that are missing
// (key fields and access key), copies the three XML memos into the live row and writes it,
// counting the rows on a progress indicator, and ends with "Procedimento concluido".
#pragma once

#include <array>
#include <functional>
#include <stdexcept>
#include <string>

#include "nfe/row_check.h"
#include "tables/dataset.h"

namespace repair {

inline constexpr const char* kDoneMessage = "Procedimento concluido";

class ProgressIndicator {
 public:
  virtual ~ProgressIndicator() = default;
  virtual int Position() const = 0;
  virtual void SetPosition(int value) = 0;
  virtual int Max() const = 0;
  virtual void SetMax(int value) = 0;
  // Paints the indicator now.
  virtual void Repaint() = 0;
};

// A progress bar's range rules: Min is 0, Position is kept within [Min, Max], and a Max below
// Min is refused with "<class> property out of range".
class BoundedProgress : public ProgressIndicator {
 public:
  explicit BoundedProgress(std::string class_name) : class_name_(std::move(class_name)) {}
  int Position() const override { return position_; }
  void SetPosition(int value) override;
  int Max() const override { return max_; }
  void SetMax(int value) override;
  void Repaint() override { Paint(); }

 protected:
  virtual void Paint() {}

 private:
  std::string class_name_;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
};

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Shows one text with an OK button; returns when the operator closes it. UTF-8.
  virtual void Show(const std::string& text) = 0;
};

enum class MemoOutcome { kWritten, kKept, kEmpty };

// What the run did with one backup row.
struct RowOutcome {
  int32_t filial = 0, num_nota = 0, cod_clifor = 0;
  double dt_entrada = 0;
  bool key_blank[4] = {false, false, false, false};
  bool inserted = false;
  std::array<MemoOutcome, 3> memos{};
  // The backup row's documents checked against the row (nfe/row_check.h), from the memos the
  // run reads anyway; made only for a run that has an observer.
  nfe::RowVerdict xml;
};

class RepairObserver {
 public:
  virtual ~RepairObserver() = default;
  virtual void OnRow(const RowOutcome& row) = 0;
};

// The memo field names in the order the run copies them.
inline constexpr const char* kMemoFields[3] = {"XmlNFe", "XmlAutUso", "XmlCancelaInutiliza"};

// Asked between two rows whether the run is to stop (a request from outside it: Ctrl+C, a
// console closed). The answer must be cheap: it is asked after every row.
using StopRequest = std::function<bool()>;

// The run stopped on a StopRequest after a whole row: every backup row before `rows_done`
// (counted from 1) is written, none after, and the tables' stamps are written and flushed.
class RunStopped : public std::runtime_error {
 public:
  RunStopped(long long rows_done, long long rows_total)
      : std::runtime_error("The run was stopped."), rows_done(rows_done), rows_total(rows_total) {}
  long long rows_done, rows_total;
};

// Runs the repair on the given components. Throws on the first failure (nothing is caught or
// undone; rows written before stay written), and RunStopped when `stop` says so. Before the
// closing message the live table's files are flushed to disk, so that what the message reports
// survives a power cut.
void RepairRun(const std::string& backup_dir, const std::string& base_dir, const std::string& year,
               tables::TTable& source, tables::TTable& destination, ProgressIndicator& progress,
               MessageBox& box, RepairObserver* observer = nullptr, const StopRequest& stop = {});

// Opens both tables for reading only and reports, row by row, what RepairRun would do, without
// writing anything.
void RepairDryRun(const std::string& backup_dir, const std::string& base_dir, const std::string& year,
                  tables::TTable& source, tables::TTable& destination, ProgressIndicator& progress,
                  RepairObserver* observer, const StopRequest& stop = {});

}  // namespace repair
