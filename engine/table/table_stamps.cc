// The change stamps of a family (.DB 0x2D, .PX 0x2C, and each X file's copy of the .PX stamp at
// 0x2F) stand at offsets to each other that the original engine keeps for good. They live in
// different files, so the writes that advance them cannot go out as one: before they start, a
// note beside the table (the table's file name with ".stamps" added) records each stamp before
// and after, and it is removed once all are written. The next write of ours that finds the note
// with every stamp at one of those two values finishes the advance, so a stop at any point keeps
// the offsets; a note whose values the files no longer show (another program wrote since) is
// only removed.
#include <algorithm>

#include "engine/table/secondary_index.h"
#include "engine/table/table.h"

namespace px {

namespace {

constexpr char kNoteMagic[4] = {'S', 'T', 'M', 'P'};
constexpr size_t kNoteSize = 8;

}  // namespace

std::string Table::StampNotePathFor(const std::string& table_path) { return table_path + ".stamps"; }

bool Table::StampsNeedNote() const { return snap_.index || !maintained_.empty(); }

Status Table::WriteStampNote(uint8_t table_before, uint8_t table_after, uint8_t index_before, uint8_t index_after) {
  const char note[kNoteSize] = {kNoteMagic[0], kNoteMagic[1],         kNoteMagic[2],        kNoteMagic[3],
                                char(table_before), char(table_after), char(index_before), char(index_after)};
  File f;
  PX_RETURN_IF_ERROR(f.Create(StampNotePath()));
  return f.WriteAt(0, note, kNoteSize);
}

Status Table::ReadStampNote(bool* finishable, uint8_t* db_after, uint8_t* px_after) const {
  *finishable = false;
  char note[kNoteSize] = {};
  size_t got = 0;
  {
    File f;
    PX_RETURN_IF_ERROR(f.Open(StampNotePath(), false));
    PX_RETURN_IF_ERROR(f.ReadAt(0, note, kNoteSize, &got));
  }
  // A note cut short was being written when the stop came: no stamp had moved yet.
  if (got != kNoteSize || !std::equal(kNoteMagic, kNoteMagic + 4, note)) return Status::OK();
  const uint8_t db_before = uint8_t(note[4]), px_before = uint8_t(note[6]);
  *db_after = uint8_t(note[5]);
  *px_after = uint8_t(note[7]);
  const uint8_t db = snap_.header.change_count;
  uint8_t pxs = *px_after;
  if (snap_.index) {
    pxs = snap_.index->header().index_stamp;
  } else if (!index_path_.empty()) {
    File f;
    char b = 0;
    PX_RETURN_IF_ERROR(f.Open(index_path_, false));
    PX_RETURN_IF_ERROR(f.ReadAt(hdr::kIndexStamp, &b, 1, &got));
    if (got == 1) pxs = uint8_t(b);
  }
  *finishable = (db == db_before || db == *db_after) && (pxs == px_before || pxs == *px_after);
  return Status::OK();
}

Status Table::StampNoteUnfinished(bool* unfinished) const {
  *unfinished = false;
  if (!FileExists(StampNotePath())) return Status::OK();
  uint8_t db_after = 0, px_after = 0;
  return ReadStampNote(unfinished, &db_after, &px_after);
}

Status Table::FinishStamps() {
  const std::string path = StampNotePath();
  if (!FileExists(path)) return Status::OK();
  bool finishable = false;
  uint8_t db_after = 0, px_after = 0;
  PX_RETURN_IF_ERROR(ReadStampNote(&finishable, &db_after, &px_after));
  const uint8_t pxs = snap_.index ? snap_.index->header().index_stamp : px_after;
  if (finishable) {
    snap_.header.change_count = db_after;
    PX_RETURN_IF_ERROR(WriteHeader());
    if (snap_.index && pxs != px_after) {
      snap_.index->SetStamp(px_after);
      PX_RETURN_IF_ERROR(snap_.index->Flush());
    }
    for (SecondaryIndex* idx : maintained_) PX_RETURN_IF_ERROR(idx->data().SetPrimaryStampCopy(px_after));
  }
  return RemoveFile(path);
}

}  // namespace px
