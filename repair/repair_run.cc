#include "repair/repair_run.h"

#include <set>
#include <tuple>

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

// Steps 1 to 9: both tables opened in their directories, the progress maximum set between.
void OpenBoth(const std::string& backup_dir, const std::string& base_dir, const std::string& year,
              TTable& source, TTable& destination, ProgressIndicator& progress) {
  const std::string name = tables::NfeTableFileName(year);
  source.CloseTable();
  source.SetDatabaseName(backup_dir);
  source.SetTableName(name);
  source.OpenTable();
  progress.SetPosition(0);
  progress.SetMax(int(source.ViewRowCount()));
  destination.CloseTable();
  destination.SetDatabaseName(base_dir);
  destination.SetTableName(name);
  destination.OpenTable();
}

void Advance(ProgressIndicator& progress) {
  progress.SetPosition(progress.Position() + 1);
  progress.Repaint();
}

}  // namespace

void RepairRun(const std::string& backup_dir, const std::string& base_dir, const std::string& year,
               TTable& source, TTable& destination, ProgressIndicator& progress, MessageBox& box,
               RepairObserver* observer) {
  OpenBoth(backup_dir, base_dir, year, source, destination, progress);
  const RunFields s = FieldsOf(source);
  const RunFields d = FieldsOf(destination);
  source.GoToFirstRow();
  while (!source.AtEnd()) {
    Advance(progress);
    RowOutcome outcome = Describe(s);
    if (destination.ViewRowCount() == 0) {
      destination.StartInsert();
      // Blank key fields and a blank access key stay blank, so the row lies in its own range.
      for (int i = 0; i < 3; ++i)
        if (!s.ints[i]->IsNull()) d.ints[i]->SetIntegerValue(s.ints[i]->IntegerValue());
      if (!s.date->IsNull()) d.date->SetDateTimeValue(s.date->DateTimeValue());
      if (!s.chave->IsNull()) d.chave->CopyText(*s.chave);
      destination.PostRow();
      outcome.inserted = true;
    }
    destination.StartEdit();
    for (int i = 0; i < 3; ++i) {
      // An empty backup memo never erases the live text: the tool restores lost XML.
      const bool source_empty = s.memos[i]->IsEmpty();
      if (source_empty && !d.memos[i]->IsEmpty()) {
        outcome.memos[size_t(i)] = MemoOutcome::kKept;
        continue;
      }
      d.memos[i]->CopyMemo(*s.memos[i]);
      outcome.memos[size_t(i)] = source_empty ? MemoOutcome::kEmpty : MemoOutcome::kWritten;
    }
    destination.PostRow();
    if (observer) observer->OnRow(outcome);
    source.GoToNextRow();
  }
  box.Show(kDoneMessage);
}

void RepairDryRun(const std::string& backup_dir, const std::string& base_dir, const std::string& year,
                  TTable& source, TTable& destination, ProgressIndicator& progress,
                  RepairObserver* observer) {
  source.CloseTable();
  destination.CloseTable();
  source.SetReadOnly(true);
  destination.SetReadOnly(true);
  OpenBoth(backup_dir, base_dir, year, source, destination, progress);
  const RunFields s = FieldsOf(source);
  const RunFields d = FieldsOf(destination);
  // Keys a real run would have inserted by now, so a repeated backup key inserts once.
  std::set<std::tuple<bool, int32_t, bool, int32_t, bool, int32_t, bool, double>> inserted;
  source.GoToFirstRow();
  while (!source.AtEnd()) {
    Advance(progress);
    RowOutcome o = Describe(s);
    auto key = std::make_tuple(o.key_blank[0], o.filial, o.key_blank[1], o.num_nota, o.key_blank[2],
                               o.cod_clifor, o.key_blank[3], o.dt_entrada);
    const bool fresh = destination.ViewRowCount() == 0;
    o.inserted = fresh && inserted.insert(key).second;
    const bool live_row = !fresh;
    for (int i = 0; i < 3; ++i) {
      const bool source_empty = s.memos[i]->IsEmpty();
      const bool live_text = live_row && !d.memos[i]->IsEmpty();
      o.memos[size_t(i)] = source_empty ? (live_text ? MemoOutcome::kKept : MemoOutcome::kEmpty)
                                        : MemoOutcome::kWritten;
    }
    if (observer) observer->OnRow(o);
    source.GoToNextRow();
  }
}

}  // namespace repair
