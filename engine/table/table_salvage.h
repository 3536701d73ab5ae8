// The salvage read of a damaged table: the records that can still be read (along the chain, and
// where the chain or the header's counts cannot be trusted, from every block of the file that
// holds records of this table), with where each was found, and what could not be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/status.h"
#include "engine/table/table.h"

namespace px {

// A record found by the salvage read, with where it was found.
struct SalvagedRecord {
  std::string raw;
  uint16_t block = 0;
  int index = 0;
  bool on_chain = false;  // reached along the trusted part of the chain
};

// Where a record was found, or what could not be carried over was: a data block of the .DB, a
// record in it and a memo field of that record.
struct SalvagePlace {
  uint16_t block = 0;
  int record = 0;     // counted from 1, as the reports count; 0 for the whole block
  std::string field;  // a memo field of the record; "" for the record itself
  // The record (or block) of the place: "block 3, record 2", "block 3".
  std::string RecordText() const;
  // With the field: "block 3, record 2, field XmlNFe".
  std::string Text() const;
};

// Something the rebuild could not carry over: where it was, the record's key where it could be
// read (the key fields' values; empty when not, and for a whole block), and why.
struct SalvageLoss {
  SalvagePlace place;
  Row key;
  std::string why;
};

// Two different records with one key: the one kept and the one left out, and why that one.
struct KeyConflict {
  Row key;
  SalvagePlace kept, dropped;
  std::string why;
};

// What the salvage read found in the data file.
struct SalvageScan {
  // Keyed tables: in the original engine's order when that is known (engine_order), else in
  // key order; unkeyed: chain, then block order.
  std::vector<SalvagedRecord> records;
  // Keyed tables: the records are in the original engine's order, because every one came along
  // the chain, or because the blocks they were found in are put in the order their links give
  // (under a language driver whose order of text keys is not the byte order).
  bool engine_order = false;
  bool chain_trusted = false;           // the chain could be followed to its end and agrees with the header
  std::string chain_problem;            // why the chain was not trusted ("" when it was)
  bool scanned = false;                 // blocks off the chain were read for records
  uint32_t header_records = 0;          // what the header counts
  uint32_t blocks_in_file = 0;          // whole or partial blocks the file holds
  uint64_t reached_twice = 0;           // records found twice with the same bytes, kept once
  std::vector<SalvageLoss> lost_blocks;   // blocks whose records cannot be read
  std::vector<SalvageLoss> lost_records;  // single records that do not decode
  std::vector<KeyConflict> conflicts;
  std::vector<std::string> notes;         // what was left out on purpose, and why
};

// The key fields of a record as values; empty for an unkeyed table.
Row KeyValues(const Table& t, const std::string& raw);
// A key as text, each value as the dump prints it under its field of `fields` (the table's
// fields, key fields first), joined by ";" ("1;1005;77;2013-04-02"); "" for an empty key.
std::string KeyText(const std::vector<Field>& fields, const Row& key);
// The key fields of a record as text; "" for an unkeyed table.
std::string KeyText(const Table& t, const std::string& raw);

}  // namespace px
