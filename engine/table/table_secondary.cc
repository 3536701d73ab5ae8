// Maintained secondary indexes (.Xnn/.Ynn, .XGn/.YGn): found and checked at the first write,
// then kept in step with every write of the table (checked before anything is written, changed
// after the table's own files).
#include "engine/table/secondary_index.h"
#include "engine/table/table.h"

namespace px {

Status Table::PrepareSecondaryIndexes() {
  secondary_prepared_ = true;
  if (is_index_data() || secondary_indexes_.empty()) return Status::OK();
  std::vector<IndexDescription> list;
  PX_RETURN_IF_ERROR(ListIndexes(*this, &list));
  Status refusal;
  for (const IndexDescription& d : list) {
    if (d.primary || !d.maintained) continue;  // a non-maintained index is the engine's to rebuild
    const std::string ctx = "Index: " + BaseName(d.x_path);
    const std::string tail = "; the table is not changed.";
    if (!d.problem.empty()) {
      refusal = Status::Error(kIndexCorrupt, {"The index " + d.name + " cannot be kept up to date: " + d.problem + tail, ctx, "Table: " + path_});
      break;
    }
    if (d.descending || !keyed()) {
      refusal = Status::Error(kNotSupported, {"The index " + d.name + " is of a kind this engine does not maintain" + tail, ctx, "Table: " + path_});
      break;
    }
    SecondaryIndex* idx = nullptr;
    Status s = SecondaryIndexFor(d, &idx);
    std::string difference;
    if (s.ok()) s = idx->Verify(*this, &difference);
    if (!s.ok()) {
      refusal = s.AddContext(ctx).AddContext("Table: " + path_);
      break;
    }
    if (!idx->data().writable()) {
      refusal = Status::Error(kTableReadOnly, {"The index " + d.name + " cannot be written" + tail, ctx, "Table: " + path_});
      break;
    }
    if (!difference.empty()) {
      bool mended = false;
      s = MendLaggingIndex(idx, &mended);
      if (s.ok() && mended) s = idx->Verify(*this, &difference);
      if (!s.ok()) {
        refusal = s.AddContext(ctx).AddContext("Table: " + path_);
        break;
      }
      if (!mended || !difference.empty()) {
        refusal = Status::Error(kIndexOutOfDate, {"The index " + d.name + " does not match the table (" + difference + ")" + tail, ctx, "Table: " + path_});
        break;
      }
    }
    maintained_.push_back(idx);
  }
  if (!refusal.ok()) {
    maintained_.clear();
    secondary_refusal_ = refusal;
  }
  return refusal;
}

Status Table::MendLaggingIndex(SecondaryIndex* idx, bool* mended) {
  // The index's files are written after the table's, one entry at a time: a stop in between
  // leaves the entry of the record written last missing, the entry of the record removed last
  // still there, or both (a record whose indexed values changed), or the Y file behind its X
  // file. Exactly that much is set right; an index that differs more is not ours to guess at.
  *mended = false;
  SecondaryIndex::Lag lag;
  PX_RETURN_IF_ERROR(idx->CompareWith(*this, &lag));
  if (lag.out_of_order || lag.missing.size() > 1 || lag.extra.size() > 1) return Status::OK();
  std::vector<std::string> entries;
  for (const std::string& key : lag.missing) {
    RecordId at;
    bool found = false;
    PX_RETURN_IF_ERROR(idx->BaseRecord(*this, key, &at, &found));
    if (!found) return Status::OK();
    std::string raw, entry;
    PX_RETURN_IF_ERROR(ReadRecord(at, &raw));
    PX_RETURN_IF_ERROR(idx->RecordFor(*this, raw, at.block, &entry));
    if (idx->KeyOf(entry) != key) return Status::OK();
    entries.push_back(std::move(entry));
  }
  Table& x = idx->data();
  for (const std::string& key : lag.extra) PX_RETURN_IF_ERROR(x.DeleteKey(key));
  for (const std::string& entry : entries) {
    RecordId put;
    PX_RETURN_IF_ERROR(x.InsertRecord(entry, &put));
  }
  if (lag.y_behind && lag.missing.empty() && lag.extra.empty()) PX_RETURN_IF_ERROR(x.RewriteIndexIfStale());
  *mended = true;
  return Status::OK();
}

Status Table::SecondaryIndexFor(const IndexDescription& d, SecondaryIndex** out) {
  auto it = secondaries_.find(d.x_path);
  if (it == secondaries_.end()) {
    std::unique_ptr<SecondaryIndex> idx;
    PX_RETURN_IF_ERROR(SecondaryIndex::Open(*this, d, writable_ && d.maintained, &idx));
    it = secondaries_.emplace(d.x_path, std::move(idx)).first;
  }
  *out = it->second.get();
  return Status::OK();
}

Status Table::SecondaryBeforeWrite(const std::string* old_raw, const std::string* new_raw) {
  for (SecondaryIndex* idx : maintained_) {
    std::string before, after;
    if (old_raw) PX_RETURN_IF_ERROR(idx->RecordFor(*this, *old_raw, 0, &before));
    if (!new_raw) continue;
    PX_RETURN_IF_ERROR(idx->RecordFor(*this, *new_raw, 0, &after));
    if (old_raw && idx->KeyOf(before) == idx->KeyOf(after)) continue;
    Table& x = idx->data();
    PX_RETURN_IF_ERROR(x.OpenIndex());
    if (idx->description().unique) {
      // No other record may hold the same index values.
      size_t len = 0;
      for (int c : idx->description().columns) len += snap_.header.fields[size_t(c)].length;
      Row values;
      for (size_t i = 0; i < idx->description().columns.size(); ++i)
        values.push_back(DecodeField(x.fields()[i], after.data()));
      uint64_t n = 0;
      PX_RETURN_IF_ERROR(x.CountKey(values, &n));
      bool same_as_old = old_raw && before.compare(0, len, after, 0, len) == 0;
      if (n > (same_as_old ? 1u : 0u)) return Status::Error(kKeyViolation, {"Index: " + BaseName(idx->description().x_path), "Table: " + path_});
    }
    Status s = x.CheckInsert(after);
    if (!s.ok()) return s.AddContext("Index: " + BaseName(idx->description().x_path));
  }
  return Status::OK();
}

Status Table::SecondaryAfterWrite(const std::string* old_raw, const std::string* new_raw, uint16_t block) {
  for (SecondaryIndex* idx : maintained_) {
    std::string before, after;
    if (old_raw) PX_RETURN_IF_ERROR(idx->RecordFor(*this, *old_raw, 0, &before));
    if (new_raw) PX_RETURN_IF_ERROR(idx->RecordFor(*this, *new_raw, block, &after));
    Table& x = idx->data();
    const bool same = old_raw && new_raw && idx->KeyOf(before) == idx->KeyOf(after);
    if (!same) {
      if (old_raw) PX_RETURN_IF_ERROR(x.DeleteKey(idx->KeyOf(before)));
      RecordId id;
      if (new_raw) PX_RETURN_IF_ERROR(x.InsertRecord(after, &id));
    }
  }
  return Status::OK();
}

}  // namespace px
