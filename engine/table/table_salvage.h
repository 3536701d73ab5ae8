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

// Something the rebuild could not carry over: where it was (file, block and record or field),
// the record's key where it could be read ("" when not), and why.
struct SalvageLoss {
  std::string place;
  std::string key;
  std::string why;
};

// Two different records with one key: the one kept and the one left out, and why that one.
struct KeyConflict {
  std::string key;
  std::string kept, dropped;  // places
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

// The key fields of a record as text ("1;1005;77;2013-04-02"); "" for an unkeyed table.
std::string KeyText(const Table& t, const std::string& raw);

}  // namespace px
