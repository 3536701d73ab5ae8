// corrigexml-cli run: the repair run with a terminal progress indicator, a summary, an optional
// safety copy of the live table first and an optional CSV report. Ctrl+C, SIGTERM, SIGHUP and a
// closed console end it after the row in hand (exit code 3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/passwords.h"
#include "cli/year_list.h"
#include "cli/progress_line.h"
#include "cli/usage.h"
#include "tables/session.h"
#include "engine/format/value_format.h"
#include "engine/port/file.h"
#include "repair/damaged_backup.h"
#include "repair/repair_run.h"
#include "repair/safety_copy.h"
#include "tables/errors.h"
#include "tables/fields.h"
#include "tables/nfe.h"
#include "nfe/table_verify.h"

namespace cli {

namespace {

class ConsoleMessageBox : public repair::MessageBox {
 public:
  void Show(const std::string& text) override {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
};

const char* OutcomeName(repair::MemoOutcome o) {
  switch (o) {
    case repair::MemoOutcome::kWritten: return "written";
    case repair::MemoOutcome::kKept: return "kept";
    case repair::MemoOutcome::kEmpty: return "empty";
  }
  return "";
}

void PrintSafetyCopy(const repair::SafetyCopy& copy) {
  std::printf("Safety copy: %s (%zu files, %llu bytes, %s)\n", copy.folder.c_str(), copy.files.size(),
              static_cast<unsigned long long>(copy.bytes), px::CopyMethodName(copy.method));
}

// A backup row's key as the salvage gives it: the values of the four key fields as the record
// holds them (a date as its day number).
px::Row KeyValues(const repair::RowOutcome& r) {
  auto value = [](bool blank, int64_t v) { return blank ? px::Value::Null() : px::Value::Int(v); };
  return {value(r.key_blank[0], r.filial), value(r.key_blank[1], r.num_nota), value(r.key_blank[2], r.cod_clifor),
          value(r.key_blank[3], int64_t(r.dt_entrada) + tables::kDateTimeEpochDay)};
}

// The order of keys of integer and date fields, blank first.
struct KeyLess {
  bool operator()(const px::Row& a, const px::Row& b) const {
    auto part = [](const px::Value& v) { return std::pair<bool, int64_t>(!v.null, v.null ? 0 : v.integer); };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](const px::Value& x, const px::Value& y) { return part(x) < part(y); });
  }
};

std::string CsvQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

class Summary : public repair::RepairObserver {
 public:
  explicit Summary(FILE* report, const repair::ReadableBackup* backup = nullptr)
      : report_(report), backup_(backup), skipped_(backup ? &backup->skipped() : nullptr) {
    if (skipped_)
      for (const repair::SkippedRow& k : *skipped_)
        if (!k.place.field.empty()) unreadable_[k.key].insert(k.place.field);
    if (report_)
      std::fprintf(report_, "Filial,Num_Nota,Cod_Clifor,Dt_Entrada,Row,XmlNFe,XmlAutUso,XmlCancelaInutiliza,Xml\n");
  }
  void OnRow(const repair::RowOutcome& r) override {
    ++rows;
    if (r.inserted) ++inserted;
    xml.Add(r.xml);
    for (auto m : r.memos) {
      if (m == repair::MemoOutcome::kWritten) ++memos_written;
      if (m == repair::MemoOutcome::kKept) ++memos_kept;
    }
    // A memo the damaged backup could not give is reported as such, whatever the run did.
    std::string memos[3];
    const auto unreadable = unreadable_.empty() ? unreadable_.end() : unreadable_.find(KeyValues(r));
    for (int i = 0; i < 3; ++i)
      memos[i] = unreadable != unreadable_.end() && unreadable->second.count(repair::kMemoFields[i])
                     ? "unreadable"
                     : OutcomeName(r.memos[size_t(i)]);
    if (!report_) return;
    auto num = [](bool blank, int32_t v) { return blank ? std::string() : std::to_string(v); };
    std::string date = r.key_blank[3] ? "" : px::FormatDate(int64_t(r.dt_entrada) + tables::kDateTimeEpochDay);
    // The XML check's reason for this row, when it found something.
    const std::string reason = r.xml.findings.empty() ? "" : CsvQuoted(r.xml.Reason());
    std::fprintf(report_, "%s,%s,%s,%s,%s,%s,%s,%s,%s\n", num(r.key_blank[0], r.filial).c_str(),
                 num(r.key_blank[1], r.num_nota).c_str(), num(r.key_blank[2], r.cod_clifor).c_str(),
                 date.c_str(), r.inserted ? "inserted" : "matched", memos[0].c_str(), memos[1].c_str(),
                 memos[2].c_str(), reason.c_str());
  }
  // The backup rows the run could not read: one report line each, the key fields where they
  // could be read and the reason in the Row column.
  void ReportSkipped() const {
    if (!report_ || !skipped_) return;
    const std::vector<px::Field>& fields = backup_->key_fields();
    for (const repair::SkippedRow& k : *skipped_) {
      if (!k.place.field.empty()) continue;
      std::string cols[4];
      for (size_t i = 0; i < 4 && i < k.key.size() && i < fields.size(); ++i)
        if (!k.key[i].null) cols[i] = px::FormatScalar(fields[i], k.key[i]);
      std::fprintf(report_, "%s,%s,%s,%s,%s,,,,\n", cols[0].c_str(), cols[1].c_str(), cols[2].c_str(), cols[3].c_str(),
                   CsvQuoted("skipped: " + k.place.Text() + ": " + k.why).c_str());
    }
  }
  void Print(bool dry_run, const repair::SafetyCopy* copy) const {
    if (dry_run) std::printf("Dry run: nothing was written.\n");
    if (copy) PrintSafetyCopy(*copy);
    std::printf("Backup rows read: %lld\n", rows);
    std::printf("Live rows inserted: %lld\n", inserted);
    std::printf("Live rows written: %lld\n", dry_run ? 0 : rows);
    if (dry_run) std::printf("Live rows a run would write: %lld\n", rows);
    std::printf("Memos written: %lld\n", memos_written);
    std::printf("Memos kept: %lld\n", memos_kept);
    std::printf("%s", nfe::CountsText(xml).c_str());
    if (!skipped_ || skipped_->empty()) return;
    std::printf("Skipped from the damaged backup: %zu\n", skipped_->size());
    for (const repair::SkippedRow& k : *skipped_) {
      std::printf("skipped: %s", k.place.RecordText().c_str());
      if (!k.key.empty()) std::printf(", key %s", backup_->KeyText(k.key).c_str());
      if (!k.place.field.empty()) std::printf(", memo %s", k.place.field.c_str());
      std::printf(": %s\n", k.why.c_str());
    }
  }
  long long rows = 0, inserted = 0, memos_written = 0, memos_kept = 0;
  nfe::VerifyCounts xml;  // the run's XML check of the backup rows it read

 private:
  FILE* report_;
  const repair::ReadableBackup* backup_;
  const std::vector<repair::SkippedRow>* skipped_;
  std::map<px::Row, std::set<std::string>, KeyLess> unreadable_;  // memo fields by key
};

// Copies the live table into a new folder under `into_dir` before anything is written.
bool TakeSafetyCopy(const std::string& base, const std::string& year, const std::string& into_dir,
                    repair::SafetyCopy* copy) {
  px::Status s = repair::MakeSafetyCopy(base, tables::NfeTableFileName(year), into_dir, tables::PasswordProvider(),
                                        std::time(nullptr), copy);
  if (s.ok()) return true;
  std::fprintf(stderr, "%s\nThe run did not start.\n", s.text().c_str());
  return false;
}

struct RunOptions {
  std::string backup, base, safety_dir;
  bool dry_run = false, have_safety = false, skip_damaged = false;
};

// The exit code of a run that a stop request ended after a whole row.
constexpr int kStoppedExit = 3;
// The exit code of a run that met a damaged table (the failure ends with the line that names
// `check` and `rebuild`).
constexpr int kDamagedExit = 4;

bool MetDamage(const std::exception& e) {
  const auto* engine = dynamic_cast<const tables::EDBEngineError*>(&e);
  return engine && !engine->lines().empty() && engine->lines().back() == tables::kDamageHint;
}

// What one year's run did, for the total of several.
struct YearTotals {
  long long rows = 0, inserted = 0, written = 0, memos_written = 0, memos_kept = 0, skipped = 0;
  nfe::VerifyCounts xml;
  void Add(const YearTotals& t) {
    rows += t.rows, inserted += t.inserted, written += t.written, memos_written += t.memos_written;
    memos_kept += t.memos_kept, skipped += t.skipped, xml.rows += t.xml.rows, xml.documents += t.xml.documents;
    for (size_t k = 0; k < xml.rows_with.size(); ++k) xml.rows_with[k] += t.xml.rows_with[k];
  }
};

// The run of one year's table: 0 when it completed, 2 when it completed without rows of a
// damaged backup, 4 when it met a damaged table, 1 when it failed otherwise or did not start.
int RunOneYear(const RunOptions& o, const std::string& year, const std::string& report_path, YearTotals* totals) {
  const std::string& backup = o.backup;
  const std::string& base = o.base;
  const bool dry_run = o.dry_run, skip_damaged = o.skip_damaged;
  // A dry run writes nothing, so it needs no copy.
  repair::SafetyCopy copy;
  const bool copied = o.have_safety && !dry_run;
  if (copied && !TakeSafetyCopy(base, year, o.safety_dir, &copy)) return 1;
  FILE* report = nullptr;
  if (!report_path.empty()) {
    report = OpenForWriting(report_path);
    if (!report) {
      std::fprintf(stderr, "Cannot write the report %s: %s.\n", report_path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  // A damaged backup: the run reads what can be read of it, from a salvaged copy.
  repair::ReadableBackup readable;
  if (skip_damaged) {
    px::Status s = readable.Prepare(backup, tables::NfeTableFileName(year), px::SystemTemporaryDirectory(),
                                    tables::PasswordProvider());
    if (!s.ok()) {
      std::fprintf(stderr, "%s\nThe run did not start.\n", s.text().c_str());
      if (report) std::fclose(report);
      return 1;
    }
    if (readable.salvaged())
      std::printf("The backup copy is damaged (%s); the run reads what can be read of it.\n", readable.damage().c_str());
  }
  const std::string source_dir = skip_damaged ? readable.dir() : backup;
  tables::NfeComponents components;
  ProgressLine::Output progress_output;
  progress_output.terminal = StderrIsTerminal();
  progress_output.write = WriteToStderr;
  ProgressLine progress(progress_output);
  ConsoleMessageBox box;
  Summary summary(report, skip_damaged ? &readable : nullptr);
  int rc = 0;
  const repair::StopRequest stop = [] { return StopRequested() != nullptr; };
  try {
    if (stop())
      rc = kStoppedExit;
    else if (dry_run)
      repair::RepairDryRun(source_dir, base, year, components.TOrigemBKP, components.TDestinoRAVELO, progress, &summary,
                           stop);
    else
      repair::RepairRun(source_dir, base, year, components.TOrigemBKP, components.TDestinoRAVELO, progress, box, &summary,
                        stop);
  } catch (const repair::RunStopped& e) {
    std::fprintf(stderr, "Stopped by %s after backup row %lld of %lld: the rows up to it are written whole, the rest "
                         "are not begun; a new run finishes the job.\n",
                 StopRequested(), e.rows_done, e.rows_total);
    rc = kStoppedExit;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", tables::ErrorBoxText(e).c_str());
    rc = StopRequested() ? kStoppedExit : MetDamage(e) ? kDamagedExit : 1;
  }
  if (rc == kStoppedExit && summary.rows == 0)
    std::fprintf(stderr, "Stopped by %s before any row was written.\n", StopRequested());
  if (rc == 0) summary.ReportSkipped();
  if (report && std::fclose(report) != 0 && rc == 0) {
    std::fprintf(stderr, "Cannot write the report %s.\n", report_path.c_str());
    rc = 1;
  }
  if (rc == 0 || rc == kStoppedExit) summary.Print(dry_run, copied ? &copy : nullptr);
  if (rc != 0 && copied) std::fprintf(stderr, "The table as it was before the run is in %s.\n", copy.folder.c_str());
  if (rc == 0 && !readable.skipped().empty()) rc = 2;
  if (totals && rc != 1 && rc != kDamagedExit) {
    totals->rows = summary.rows, totals->inserted = summary.inserted, totals->written = dry_run ? 0 : summary.rows;
    totals->memos_written = summary.memos_written, totals->memos_kept = summary.memos_kept;
    totals->skipped = (long long)readable.skipped().size();
    totals->xml = summary.xml;
  }
  std::fflush(stdout);
  if (StopRequested()) StopHandled();
  return rc;
}

void PrintTotal(const YearTotals& t, size_t tables, int failed, bool dry_run) {
  std::printf("== Total: %zu tables", tables);
  if (failed) std::printf(", %d failed", failed);
  std::printf(" ==\n");
  std::printf("Backup rows read: %lld\n", t.rows);
  std::printf("Live rows inserted: %lld\n", t.inserted);
  std::printf("Live rows written: %lld\n", t.written);
  if (dry_run) std::printf("Live rows a run would write: %lld\n", t.rows);
  std::printf("Memos written: %lld\n", t.memos_written);
  std::printf("Memos kept: %lld\n", t.memos_kept);
  std::printf("%s", nfe::CountsText(t.xml).c_str());
  if (t.skipped) std::printf("Skipped from the damaged backups: %lld\n", t.skipped);
}

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  if (!ParseOrExplain("run", args, &parsed)) return 1;
  tables::SetPasswordProvider(MakePasswordProvider(parsed.Value("--password-file")));
  RunOptions o;
  o.backup = parsed.Value("--backup");
  o.base = parsed.Value("--base");
  o.safety_dir = parsed.Value("--safety-copy");
  o.have_safety = parsed.Has("--safety-copy");
  o.dry_run = parsed.Has("--dry-run");
  o.skip_damaged = parsed.Has("--skip-damaged");
  const std::string year = parsed.Value("--year", tables::kDefaultYear), report_path = parsed.Value("--report");
  InstallStopRequests("Stop requested: the run ends after the row in hand.\n");
  if (!NamesSeveralYears(year)) return RunOneYear(o, year, report_path, nullptr);
  std::vector<std::string> years;
  std::string error;
  if (!ExpandYears(year, o.backup, &years, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Each year is a run of its own; one that fails does not stop the others, and the exit code
  // is the worst of theirs (a failure above a damaged table above rows skipped from a damaged
  // backup).
  YearTotals total;
  int worst = 0, failed = 0;
  for (const std::string& y : years) {
    const std::string name = tables::NfeTableFileName(y);
    std::printf("== %s ==\n", name.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "== %s ==\n", name.c_str());
    YearTotals t;
    const int rc = RunOneYear(o, y, report_path.empty() ? "" : ReportPathForYear(report_path, y), &t);
    if (rc == kStoppedExit) {
      // A stop request ends every year still to come; a failure before it stays the worst.
      total.Add(t);
      if (worst != 1) worst = kStoppedExit;
      std::fflush(stdout);
      break;
    }
    if (rc == 1 || rc == kDamagedExit) {
      ++failed;
      if (worst != 1) worst = rc;
      std::printf("%s: the run failed (its error is on the standard error)\n", name.c_str());
    } else {
      if (rc == 2 && worst == 0) worst = 2;
      total.Add(t);
    }
    std::fflush(stdout);
  }
  PrintTotal(total, years.size(), failed, o.dry_run);
  std::fflush(stdout);
  return worst;
}

}  // namespace cli
