// Fuzz target: a table family (.DB, .MB, .PX) from bytes, opened and read whole: every record in
// chain order, every blob, the key of every record looked up through the index, and one write.
#include <memory>

#include "engine/table/table.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzzing {

namespace {

constexpr const char* kStem = "FUZZ";
constexpr const char* kPassword = "123";  // the samples' protected tables use it
constexpr size_t kKeysLookedUp = 16;

px::PasswordProvider OnePassword() {
  return [](int attempt, bool, std::string* p) {
    if (attempt > 0) return false;
    *p = kPassword;
    return true;
  };
}

// Reads every record with its blobs; the records' raw bytes go to `raws`.
void ReadAll(px::Table& t, Result* r, std::vector<std::string>* raws) {
  px::Status s = t.Scan([&](const std::string& raw) {
    raws->push_back(raw);
    px::Row row;
    px::Status d = t.DecodeRow(raw, true, &row);
    r->ExpectCleanError(d, "DecodeRow");
    if (d.ok() && row.size() != t.fields().size()) r->Fault("DecodeRow gave a row of another width");
    for (size_t i = 0; i < t.fields().size(); ++i) {
      if (!px::IsBlobType(t.fields()[i].type)) continue;
      std::string value;
      r->ExpectCleanError(t.ReadBlob(raw, int(i), &value), "ReadBlob");
    }
    return px::Status::OK();
  });
  r->ExpectCleanError(s, "Scan");
  if (!s.ok()) return;

  // The walk record by record sees what the scan saw.
  px::RecordId id;
  bool found = false;
  size_t walked = 0;
  s = t.First(&id, &found);
  while (s.ok() && found && walked <= raws->size()) {
    std::string raw;
    s = t.ReadRecord(id, &raw);
    if (!s.ok()) break;
    if (walked < raws->size() && raw != (*raws)[walked])
      r->Fault("record " + std::to_string(walked) + " differs between the scan and the walk");
    ++walked;
    s = t.Next(&id, &found);
  }
  r->ExpectCleanError(s, "First/Next");
  if (s.ok() && walked != raws->size())
    r->Fault("the walk saw " + std::to_string(walked) + " records, the scan " + std::to_string(raws->size()));
  if (s.ok()) r->accepted = true;
}

void LookUpKeys(px::Table& t, Result* r, const std::vector<std::string>& raws) {
  if (!t.keyed()) return;
  px::Status s = t.OpenIndex();
  r->ExpectCleanError(s, "OpenIndex");
  if (!s.ok()) return;
  for (size_t i = 0; i < raws.size() && i < kKeysLookedUp; ++i) {
    px::Row row;
    if (!t.DecodeRow(raws[i], false, &row).ok()) continue;
    row.resize(size_t(t.key_fields()));
    px::RecordId id;
    bool found = false;
    r->ExpectCleanError(t.SeekKey(row, &id, &found), "SeekKey");
    uint64_t count = 0;
    r->ExpectCleanError(t.CountKey(row, &count), "CountKey");
  }
}

// Inserts a copy of the first record under a changed last key field, then deletes it again.
void WriteOnce(px::Table& t, Result* r, const std::vector<std::string>& raws) {
  if (!t.writable() || raws.empty()) return;
  px::Row row;
  if (!t.DecodeRow(raws[0], true, &row).ok()) return;
  for (size_t i = 0; i < row.size(); ++i) {
    const px::Field& f = t.fields()[i];
    if (f.type == px::FieldType::kAutoIncrement) row[i] = px::Value::Null();
  }
  if (t.keyed()) {
    px::Value& v = row[size_t(t.key_fields() - 1)];
    v.null = false;
    v.integer += 1;
    v.number += 1;
    v.bytes += "~";
  }
  px::RecordId id;
  px::Status s = t.Insert(row, &id);
  r->ExpectCleanError(s, "Insert");
  if (s.ok()) r->ExpectCleanError(t.Delete(id), "Delete");
}

}  // namespace

Result RunOne(std::string_view input) {
  static ScratchDir dir;
  Result r;
  dir.WriteFamily(kStem, SplitParts(input));
  const std::string name = std::string(kStem) + ".DB";
  std::vector<std::string> raws;
  {
    std::unique_ptr<px::Table> t;
    px::Status s = px::Table::Open(dir.path(), name, px::OpenMode::kRead, &t, OnePassword());
    r.ExpectCleanError(s, "Open");
    if (!s.ok()) return r;
    ReadAll(*t, &r, &raws);
    LookUpKeys(*t, &r, raws);
  }
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir.path(), name, px::OpenMode::kWrite, &t, OnePassword());
  r.ExpectCleanError(s, "Open for writing");
  if (s.ok()) WriteOnce(*t, &r, raws);
  return r;
}

}  // namespace fuzzing

FUZZ_TARGET_ENTRY
