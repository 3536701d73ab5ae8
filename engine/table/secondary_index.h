// Secondary indexes: an X file (a keyed table of the index fields, the base table's key and a
// block hint) and its Y file (a tree over the X file, laid out as a .PX). Found beside the table
// by name in any letter case; described from the X header; kept in step with the table on writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/status.h"
#include "engine/table/table.h"

namespace px {

struct IndexDescription {
  std::string name;        // stored name (XGn), the field name (Xnn), "Primary" for the .PX
  std::string field_list;  // base field names joined by ";"
  std::vector<int> columns;            // 0-based positions in the base table
  std::vector<bool> descending_fields;
  bool primary = false;
  bool maintained = true;
  bool case_insensitive = false;
  bool descending = false;  // any field descending
  bool unique = false;
  std::string x_path, y_path;  // secondary indexes
  std::string problem;         // why the index cannot be used ("" when it can)
};

// The table's indexes: the primary index first (keyed tables), then the secondary indexes by
// file name.
Status ListIndexes(const Table& table, std::vector<IndexDescription>* out);

class SecondaryIndex {
 public:
  static Status Open(const Table& base, const IndexDescription& d, bool writable,
                     std::unique_ptr<SecondaryIndex>* out);

  const IndexDescription& description() const { return d_; }
  Table& data() { return *x_; }
  const Table& data() const { return *x_; }

  // The X record of a base record (index fields, upper-cased where the index ignores case; the
  // base key; the block hint). Fails when this engine cannot order the value as the index does.
  Status RecordFor(const Table& base, const std::string& base_raw, uint16_t block, std::string* out) const;
  // X key bytes (the record without its hint).
  std::string KeyOf(const std::string& x_raw) const { return x_raw.substr(0, x_->key_size()); }

  // Compares the X file with the table: one entry per record with the right keys (hints aside),
  // in order, and the Y file matching the X blocks. "" when they agree, else what differs.
  // Fails with kNotSupported when the table holds a value this engine cannot order as the index
  // does.
  Status Verify(Table& base, std::string* difference) const;

  // Where the X file parts from the table, entry by entry: the X keys of records it lacks and
  // the keys it holds that no record has (each list in key order), and whether its Y file lags
  // it. *out_of_order when its entries are not in key order (nothing else is then filled in).
  struct Lag {
    std::vector<std::string> missing, extra;
    bool y_behind = false;
    bool out_of_order = false;
  };
  Status CompareWith(Table& base, Lag* out) const;

  // The base record an X record names, through the base table's primary key.
  Status BaseRecord(Table& base, const std::string& x_raw, RecordId* id, bool* found) const;

 private:
  // The X keys the table's records call for, in key order, and those the X file holds, in its
  // order.
  Status KeysOfBoth(Table& base, std::vector<std::string>* want, std::vector<std::string>* have) const;

  IndexDescription d_;
  std::unique_ptr<Table> x_;
  int base_key_fields_ = 0;
};

}  // namespace px
