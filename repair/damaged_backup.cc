#include "repair/damaged_backup.h"

#include <memory>

#include "engine/check/rebuild.h"
#include "engine/table/table_salvage.h"
#include "repair/table_damage.h"

namespace repair {

namespace {

// Reads every record along the chain and every memo of it, as the run will, after holding the
// chain against the header (a chain that ends early reads without a failure); the first failure
// is the damage.
px::Status ReadWhole(px::Table& t) {
  PX_RETURN_IF_ERROR(t.BeginHold(false));
  px::Status chain = t.CheckChain();
  if (!chain.ok()) {
    (void)t.EndHold();
    return chain;
  }
  std::string value;
  px::Status s = t.Scan([&](const std::string& raw) {
    for (size_t i = 0; i < t.fields().size(); ++i)
      if (px::IsBlobType(t.fields()[i].type)) PX_RETURN_IF_ERROR(t.ReadBlob(raw, int(i), &value));
    return px::Status::OK();
  });
  px::Status end = t.EndHold();
  return s.ok() ? end : s;
}

}  // namespace

ReadableBackup::~ReadableBackup() {
  if (!work_.empty()) (void)px::RemoveDirectoryAndFiles(work_);
}

px::Status ReadableBackup::Prepare(const std::string& backup_dir, const std::string& table_name,
                                   const std::string& work_parent, const px::PasswordProvider& passwords) {
  dir_ = backup_dir;
  std::unique_ptr<px::Table> t;
  // A table that does not open (a damaged header) cannot be salvaged either: the open's own
  // failure is the answer.
  PX_RETURN_IF_ERROR(px::Table::Open(backup_dir, table_name, px::OpenMode::kRead, &t, passwords));
  px::Status whole = ReadWhole(*t);
  // What reads whole may still be damage the run refuses (a key twice, a memo two rows share).
  if (whole.ok()) whole = CheckNotDamaged(*t);
  const std::string path = t->path();
  t.reset();
  if (whole.ok()) return whole;
  damage_ = whole.lines().empty() ? "" : whole.lines()[0];
  for (size_t i = 1; i < whole.lines().size(); ++i) {
    if (whole.lines()[i].rfind("Table: ", 0) == 0) continue;
    damage_ += " " + whole.lines()[i];
    break;
  }

  PX_RETURN_IF_ERROR(px::MakeTemporaryDirectory(work_parent, "corrigexml-backup-", &work_));
  px::RebuildOptions options;
  options.into_dir = work_;
  options.passwords = passwords;
  px::RebuildResult r;
  px::Status s = px::RebuildTable(path, options, &r);
  if (!s.ok()) return s.AddContext("The backup copy could not be salvaged.");
  dir_ = work_;
  key_fields_ = r.key_fields;
  for (const px::SalvageLoss& l : r.scan.lost_blocks)
    skipped_.push_back({{}, l.place, "the block's rows cannot be read (" + l.why + ")"});
  for (const px::SalvageLoss& l : r.scan.lost_records) skipped_.push_back({l.key, l.place, l.why});
  for (const px::SalvageLoss& l : r.unwritable) skipped_.push_back({l.key, l.place, l.why});
  for (const px::KeyConflict& c : r.scan.conflicts)
    skipped_.push_back(
        {c.key, c.dropped, "another backup row with the same key (" + c.kept.Text() + ") is used: " + c.why});
  for (const px::SalvageLoss& l : r.lost_memos) skipped_.push_back({l.key, l.place, "the memo cannot be read: " + l.why});
  return px::Status::OK();
}

}  // namespace repair
