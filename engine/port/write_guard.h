// The guard against a write cut at a page boundary. Linux ends a buffered write between two
// pages when a fatal signal is pending, so the last write of a killed process may be left half
// made; a write within one page is made whole or not at all. The write rules (table_write.cc)
// make a stop before or after any single write safe, so only a torn overwrite needs undoing:
// half of a data block of 4 KiB or more (each straddles a page behind the 2 KiB header) can
// read as a blank record, keys out of order or a record twice.
//
// Before an overwrite whose changed bytes cross a page boundary, the guard writes one slot into
// a small file beside the table (TABLE.DB.guard): the member file, the range, the bytes the range
// holds now (the pre-image), the bytes about to be written and a checksum of the slot.
// Only the changed bytes are written, so that an overwrite that changes bytes within one page
// needs no slot. The next exclusive hold of the table by any of our processes (and every open)
// finds a valid slot and, when the range holds what a cut of that write leaves (the new bytes
// up to a page boundary, the old ones from there), puts the pre-image back (Recover). A range
// that holds anything else was written after the stop (the family put back from a copy, another
// engine's write): the slot is dropped and the table left alone. A slot whose own write was cut
// has a wrong checksum and is ignored: its data write had not started.
//
// The file is made at a hold's first write to a guarded file, whether or not that write needs a
// slot, so that a stop after any write of ours leaves it: the next hold (of this object or
// another, in any process of ours) then knows that the files may hold a change its snapshot
// lacks (a data block written, its header not) and reads the table again whole.
//
// A slot holds for the last guarded write only. It is made void before any later write that
// overlaps its range and, with the whole file, removed before the exclusive lock is given up, so
// that it can never undo later work; the file exists only while a hold of ours writes, or after a
// stop. Only the holder of the exclusive table lock opens, writes or removes it, so no other
// process of ours has it open when it goes. Appends past the end need no slot: a piece at the end
// that does not read is taken back by the next write (ReclaimLeftBlocks).
#pragma once

#include <cstdint>
#include <string>

#include "engine/port/file.h"
#include "engine/status.h"

namespace px {

class WriteGuard {
 public:
  explicit WriteGuard(const std::string& table_path);
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

  // The guard file of the table at `table_path`.
  static std::string PathFor(const std::string& table_path);
  const std::string& path() const { return path_; }

  // Between the taking of the exclusive table lock and Release the guard records; otherwise
  // writes go straight through (files being made, which nobody else reads yet).
  void Arm() { armed_ = true; }
  bool armed() const { return armed_; }
  // Before the exclusive lock is given up: the slot is removed with the file. A guarded write
  // that failed keeps it for the next hold to put the pre-image back.
  Status Release();

  // File::WriteAt of a file of the family; `now` (optional) is what the range holds.
  Status Write(File& f, uint64_t offset, const char* buf, size_t n, const char* now = nullptr);
  // Before any other change of bytes [offset, offset + n) of `f` (an in-kernel copy, a cut).
  Status BeforeChange(const File& f, uint64_t offset, uint64_t n);

  // Under the exclusive table lock, before anything of the family is read: a valid slot whose
  // range holds its write cut at a page boundary gets its pre-image back (*restored), and the
  // guard file is removed. Nothing to do when there is no guard file.
  static Status Recover(const std::string& table_path, bool* restored);

  // What a guard file beside the table holds, read without writing anything (the table check's
  // view, which needs no write access): whether there is one, and whether its slot names a
  // write a stop cut short, with the bytes Recover would put back.
  struct Pending {
    bool present = false;
    bool torn = false;
    std::string member;  // the torn write's file (a path in the table's folder)
    ReadOverlay undo;    // where, and the bytes it overwrote
  };
  static Status Inspect(const std::string& table_path, Pending* pending);

 private:
  Status OpenFile();
  Status WriteSlot(const File& f, uint64_t offset, const char* before, const char* after, size_t n);
  // Kept from one write to the next: the bytes read before an overwrite, and the slot.
  std::string read_buffer_, slot_buffer_;
  Status VoidSlot();

  std::string path_;
  std::string dir_;
  File file_;  // open from the first slot of a hold to its release
  bool armed_ = false;
  bool keep_ = false;  // a guarded write failed: its slot stays for Recover
  // The slot the file holds, while valid.
  bool slot_live_ = false;
  std::string slot_file_;
  uint64_t slot_offset_ = 0, slot_length_ = 0;
};

}  // namespace px
