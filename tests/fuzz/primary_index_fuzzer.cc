// Fuzz target: the .PX loader. An input is the primary index of a fixed, sound table (1 KiB
// blocks, a two-level index): whatever the index holds, every key of the table must be found,
// since an index that disagrees with the data is rebuilt from the block chain.
#include <memory>

#include "engine/table/table.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/seed_tables.h"

namespace fuzzing {

namespace {

constexpr const char* kStem = "FUZZ";

}  // namespace

Result RunOne(std::string_view input) {
  static ScratchDir dir;
  static const FamilyBytes table = DeepIndexTable();
  Result r;
  dir.WriteFamily(kStem, {table.db, "", input});
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir.path(), std::string(kStem) + ".DB", px::OpenMode::kWrite, &t);
  r.ExpectCleanError(s, "Open");
  if (!s.ok()) return r;
  s = t->OpenIndex();
  r.ExpectCleanError(s, "OpenIndex");
  if (!s.ok()) return r;
  bool all_found = true;
  for (int i = 0; i < DeepIndexRows(); ++i) {
    px::RecordId id;
    bool found = false;
    std::string raw;
    s = t->SeekKey({px::Value::Bytes(DeepIndexKey(i))}, &id, &found, &raw);
    r.ExpectCleanError(s, "SeekKey");
    if (s.ok() && (!found || raw.compare(0, DeepIndexKey(i).size(), DeepIndexKey(i)) != 0)) {
      r.Fault("key " + std::to_string(i) + " is not found through the index");
      all_found = false;
    }
    uint64_t count = 0;
    s = t->CountKey({px::Value::Bytes(DeepIndexKey(i))}, &count);
    r.ExpectCleanError(s, "CountKey");
    if (s.ok() && count != 1) r.Fault("key " + std::to_string(i) + " is counted " + std::to_string(count) + " times");
  }
  r.accepted = all_found && !t->primary_index()->stale();
  // A write through the index as loaded, then every key again.
  px::RecordId id;
  s = t->Insert({px::Value::Bytes("key-1030zzz"), px::Value::Int(-1), px::Value::Bytes("inserted")}, &id);
  r.ExpectCleanError(s, "Insert");
  if (!s.ok()) return r;
  t.reset();
  s = px::Table::Open(dir.path(), std::string(kStem) + ".DB", px::OpenMode::kRead, &t);
  if (!s.ok()) {
    r.Fault("the table does not open after an insert: " + s.text());
    return r;
  }
  uint64_t records = 0;
  s = t->Scan([&](const std::string&) {
    ++records;
    return px::Status::OK();
  });
  if (!s.ok() || records != uint64_t(DeepIndexRows()) + 1)
    r.Fault("after an insert the table holds " + std::to_string(records) + " records: " + s.text());
  s = t->OpenIndex();
  if (!s.ok()) r.Fault("the index written by an insert does not load: " + s.text());
  else if (t->primary_index()->stale()) r.Fault("the index written by an insert is stale: " + t->primary_index()->stale_reason());
  return r;
}

}  // namespace fuzzing

FUZZ_TARGET_ENTRY
