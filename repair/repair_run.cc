#include "repair/repair_run.h"

#include <map>
#include <memory>

#include "engine/format/record.h"
#include "repair/table_damage.h"
#include "tables/nfe.h"

namespace repair {

using tables::TDateField;
using tables::TIntegerField;
using tables::TMemoField;
using tables::TStringField;
using tables::TTable;

void BoundedProgress::SetPosition(int value) {
  position_ = value < min_ ? min_ : value > max_ ? max_ : value;
}

void BoundedProgress::SetMax(int value) {
  if (value < min_) throw tables::EInvalidOperation(class_name_ + " property out of range");
  max_ = value;
  if (position_ > max_) position_ = max_;
}

namespace {

// The field objects the run works with, found by name on each table component.
struct RunFields {
  TIntegerField* ints[3];
  TDateField* date;
  TStringField* chave;
  TMemoField* memos[3];
};

template <class F>
F* FieldOf(TTable& t, const char* name) {
  F* f = dynamic_cast<F*>(t.FindField(name));
  if (!f) throw tables::EDatabaseError(t.Name(), std::string("Field '") + name + "' not found");
  return f;
}

RunFields FieldsOf(TTable& t) {
  RunFields r;
  r.ints[0] = FieldOf<TIntegerField>(t, "Filial");
  r.ints[1] = FieldOf<TIntegerField>(t, "Num_Nota");
  r.ints[2] = FieldOf<TIntegerField>(t, "Cod_Clifor");
  r.date = FieldOf<TDateField>(t, "Dt_Entrada");
  r.chave = FieldOf<TStringField>(t, "Chave_NFe");
  for (int i = 0; i < 3; ++i) r.memos[i] = FieldOf<TMemoField>(t, kMemoFields[i]);
  return r;
}

RowOutcome Describe(const RunFields& s) {
  RowOutcome o;
  o.filial = s.ints[0]->IntegerValue();
  o.num_nota = s.ints[1]->IntegerValue();
  o.cod_clifor = s.ints[2]->IntegerValue();
  o.dt_entrada = s.date->DateTimeValue();
  for (int i = 0; i < 3; ++i) o.key_blank[i] = s.ints[i]->IsNull();
  o.key_blank[3] = s.date->IsNull();
  return o;
}

// A backup whose chain ends early reads as a shorter table without a single failing read: the
// run would restore part of it and call that done. Its chain is held against its header before
// any row is read.
void CheckBackupChain(TTable& source) {
  const px::Status s = source.engine()->CheckChain();
  if (s.ok()) return;
  std::vector<std::string> lines = s.lines();
  lines.push_back(tables::kDamageHint);
  throw tables::EDBEngineError(s.code(), lines);
}

// A table the structure check finds damaged is not worked on: rows added to a chain, an index
// or a memo file that does not hold together can be lost or make the damage worse, and a run
// over it would end with the closing message. Checked after both are open, before any row is
// read or written; what a stopped write left and the next write sets right does not stop it.
void RefuseDamaged(TTable& table) {
  if (!table.engine()) return;
  const px::Status s = CheckNotDamaged(*table.engine());
  if (s.ok()) return;
  std::vector<std::string> lines = s.lines();
  if (tables::IsDamage(s.code())) lines.push_back(tables::kDamageHint);
  throw tables::EDBEngineError(s.code(), lines);
}

// Steps 1 to 9: both tables opened in their directories, the progress maximum set between.
void OpenBoth(const std::string& backup_dir, const std::string& base_dir, const std::string& year,
              TTable& source, TTable& destination, ProgressIndicator& progress) {
  const std::string name = tables::NfeTableFileName(year);
  source.CloseTable();
  source.SetDatabaseName(backup_dir);
  source.SetTableName(name);
  source.OpenTable();
  CheckBackupChain(source);
  progress.SetPosition(0);
  progress.SetMax(int(source.ViewRowCount()));
  destination.CloseTable();
  destination.SetDatabaseName(base_dir);
  destination.SetTableName(name);
  destination.OpenTable();
  // Two directory texts that lead to one file (the same folder, another spelling of it, a link,
  // letter case where the file system ignores it): the run would wait on its own table lock.
  px::FileIdentity backup_file, live_file;
  if (source.engine() && destination.engine() && source.engine()->Identity(&backup_file).ok() &&
      destination.engine()->Identity(&live_file).ok() && backup_file == live_file)
    throw tables::EDBEngineError(px::Status::Error(
        px::kInvalidParameter, {"The backup copy and the live table are the same file: " + source.engine()->path() +
                                    " and " + destination.engine()->path() + ".",
                                "Name the folder of the backup copy and that of the live table."}));
  RefuseDamaged(source);
  RefuseDamaged(destination);
}

// An empty backup memo never erases the live text: the tool restores lost XML.
MemoOutcome MemoDecision(bool backup_empty, bool live_has_text) {
  if (backup_empty && live_has_text) return MemoOutcome::kKept;
  return backup_empty ? MemoOutcome::kEmpty : MemoOutcome::kWritten;
}

// Each table's lock is held for stretches of rows rather than taken for every operation; a
// failure gives them up without writing more than the stretch's stamps.
class LockStretches {
 public:
  LockStretches(TTable& source, bool source_write, TTable& destination, bool destination_write)
      : source_(source), destination_(destination) {
    source_.BeginLockStretch(source_write);
    destination_.BeginLockStretch(destination_write);
  }
  ~LockStretches() {
    if (!ended_) {
      destination_.AbandonLockStretch();
      source_.AbandonLockStretch();
    }
  }
  void Yield() {
    destination_.YieldLockStretch();
    source_.YieldLockStretch();
  }
  void End() {
    ended_ = true;
    destination_.EndLockStretch();
    source_.EndLockStretch();
  }

 private:
  TTable& source_;
  TTable& destination_;
  bool ended_ = false;
};

// Writes the row being inserted. Where the table lock could not be held over the whole row,
// another run may have inserted the same key between the count and this write: its row is the
// one this backup row matches, and the destination stands on it. False in that case.
bool InsertUnlessTaken(TTable& destination) {
  try {
    destination.PostRow();
    return true;
  } catch (const tables::EDBEngineError& e) {
    if (e.error_code() != px::kKeyViolation) throw;
    destination.CancelRow();
    destination.GoToFirstRow();
    if (destination.ViewRowCount() <= 0) throw;
    return false;
  }
}

// The three memos of the backup row in hand, read once for both the write and the XML check
// into buffers kept by the run from one row to the next (a buffer some value still holds on to
// is left to it).
using MemoTexts = std::shared_ptr<std::string>[3];

void ReadMemos(const RunFields& s, MemoTexts& texts) {
  for (int i = 0; i < 3; ++i) {
    if (!texts[i] || texts[i].use_count() > 1) texts[i] = std::make_shared<std::string>();
    s.memos[i]->ReadBytes(texts[i].get());
  }
}

// The backup row in hand checked as `corrigexml-cli verify` checks a table's row: its access key
// and key fields against the documents of its three memos (`texts`, ReadMemos).
nfe::RowVerdict CheckXml(const RunFields& s, const MemoTexts& texts) {
  nfe::RowFacts facts;
  if (!s.ints[1]->IsNull()) facts.num_nota = s.ints[1]->IntegerValue();
  if (!s.date->IsNull()) {
    int y = 0, m = 0, d = 0;
    px::CivilFromDayNumber(int64_t(s.date->DateTimeValue()) + tables::kDateTimeEpochDay, &y, &m, &d);
    facts.entry_month = nfe::RowFacts::YearMonth{y, m};
  }
  facts.chave = s.chave->Bytes();
  for (int i = 0; i < 3; ++i) facts.memos[i] = *texts[i];
  return nfe::CheckRow(facts);
}

void Advance(ProgressIndicator& progress) {
  progress.SetPosition(progress.Position() + 1);
  progress.Repaint();
}

}  // namespace

void RepairRun(const std::string& backup_dir, const std::string& base_dir, const std::string& year,
               TTable& source, TTable& destination, ProgressIndicator& progress, MessageBox& box,
               RepairObserver* observer, const StopRequest& stop) {
  OpenBoth(backup_dir, base_dir, year, source, destination, progress);
  const RunFields s = FieldsOf(source);
  const RunFields d = FieldsOf(destination);
  LockStretches stretches(source, false, destination, true);
  MemoTexts texts;
  source.GoToFirstRow();
  while (!source.AtEnd()) {
    Advance(progress);
    RowOutcome outcome = Describe(s);
    // Read for the check, the memos are written from what was read.
    if (observer) ReadMemos(s, texts);
    if (destination.ViewRowCount() == 0) {
      destination.StartInsert();
      // Blank key fields and a blank access key stay blank, so the row lies in its own range.
      for (int i = 0; i < 3; ++i)
        if (!s.ints[i]->IsNull()) d.ints[i]->SetIntegerValue(s.ints[i]->IntegerValue());
      if (!s.date->IsNull()) d.date->SetDateTimeValue(s.date->DateTimeValue());
      if (!s.chave->IsNull()) d.chave->CopyText(*s.chave);
      // The new row takes its memos in the same write: one record write, one index update.
      for (int i = 0; i < 3; ++i) {
        outcome.memos[size_t(i)] = MemoDecision(s.memos[i]->IsEmpty(), false);
        if (outcome.memos[size_t(i)] != MemoOutcome::kKept) d.memos[i]->CopyMemo(*s.memos[i], observer ? texts[i] : nullptr);
      }
      outcome.inserted = InsertUnlessTaken(destination);
    }
    if (!outcome.inserted) {
      destination.StartEdit();
      for (int i = 0; i < 3; ++i) {
        outcome.memos[size_t(i)] = MemoDecision(s.memos[i]->IsEmpty(), !d.memos[i]->IsEmpty());
        if (outcome.memos[size_t(i)] != MemoOutcome::kKept) d.memos[i]->CopyMemo(*s.memos[i], observer ? texts[i] : nullptr);
      }
      destination.PostRow();
    }
    if (observer) {
      outcome.xml = CheckXml(s, texts);
      observer->OnRow(outcome);
    }
    // Between two rows: the row in hand is written whole, the next not begun.
    if (stop && stop()) {
      stretches.End();
      destination.FlushToDisk();
      throw RunStopped(progress.Position(), progress.Max());
    }
    stretches.Yield();
    source.GoToNextRow();
  }
  // The closing message waits for the operator: no lock is kept meanwhile.
  stretches.End();
  destination.FlushToDisk();
  box.Show(kDoneMessage);
}

void RepairDryRun(const std::string& backup_dir, const std::string& base_dir, const std::string& year,
                  TTable& source, TTable& destination, ProgressIndicator& progress,
                  RepairObserver* observer, const StopRequest& stop) {
  source.CloseTable();
  destination.CloseTable();
  // The live table is opened as the run opens it (for writing where the files allow it), so
  // that what would stop the run is found; nothing is written through it.
  source.SetReadOnly(true);
  destination.SetReadOnly(false);
  OpenBoth(backup_dir, base_dir, year, source, destination, progress);
  const RunFields s = FieldsOf(source);
  const RunFields d = FieldsOf(destination);
  // What the run would have left by now in the live row of each link range it has met: whether
  // each memo holds text. A range met before needs no insert, and its row is the one the run
  // wrote then (the range's first row, or the row it inserted), with the texts it left there.
  std::map<std::string, std::array<bool, 3>> written;
  LockStretches stretches(source, false, destination, false);
  MemoTexts texts;
  source.GoToFirstRow();
  bool first = true;
  while (!source.AtEnd()) {
    Advance(progress);
    if (first) {
      // The run writes the live row of every backup row: what would refuse its first write
      // stops the dry run there too, with the run's text.
      first = false;
      destination.CheckCanModify();
      tables::Check(destination.engine()->CheckEngineLockFiles());
    }
    RowOutcome o = Describe(s);
    const std::string range = destination.RangeKey();
    auto seen = written.find(range);
    std::array<bool, 3> text{};
    if (seen != written.end()) {
      text = seen->second;
    } else if (destination.ViewRowCount() == 0) {
      o.inserted = true;  // with empty memos
    } else {
      for (int i = 0; i < 3; ++i) text[size_t(i)] = !d.memos[i]->IsEmpty();
    }
    for (int i = 0; i < 3; ++i) {
      const bool source_empty = s.memos[i]->IsEmpty();
      o.memos[size_t(i)] = MemoDecision(source_empty, text[size_t(i)]);
      if (o.memos[size_t(i)] != MemoOutcome::kKept) text[size_t(i)] = !source_empty;
    }
    written[range] = text;
    if (observer) {
      ReadMemos(s, texts);
      o.xml = CheckXml(s, texts);
      observer->OnRow(o);
    }
    if (stop && stop()) {
      stretches.End();
      throw RunStopped(progress.Position(), progress.Max());
    }
    stretches.Yield();
    source.GoToNextRow();
  }
  stretches.End();
}

}  // namespace repair
