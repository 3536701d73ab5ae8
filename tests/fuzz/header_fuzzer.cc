// Fuzz target: the header parser. An input is the start of a file; the first byte picks the file
// length the parser is told (the input's own, or longer, as when only the header was read).
#include "engine/format/codepage.h"
#include "engine/format/header.h"
#include "engine/store/primary_index.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzzing {

namespace {

// What a parsed header must satisfy whatever the bytes were.
void CheckParsed(const px::FileHeader& h, Result* r) {
  if (h.raw.size() != h.header_size) r->Fault("raw header bytes differ from the header size");
  if (h.fields.size() != size_t(h.num_fields)) r->Fault("field list differs from the field count");
  uint32_t total = 0;
  for (const px::Field& f : h.fields) {
    if (f.offset != total) r->Fault("field offsets are not consecutive");
    if (f.length == 0) r->Fault("a field of length 0");
    total += f.length;
  }
  const uint32_t expected = h.is_data_file() ? total : total + 6;
  if (expected != h.record_size) r->Fault("record size differs from the fields");
  if (h.record_size + 6u > h.block_size()) r->Fault("a record that does not fit its block");
  (void)h.LevelName();
  (void)px::TableCodePage(h);
}

}  // namespace

Result RunOne(std::string_view input) {
  Result r;
  if (input.empty()) return r;
  const uint64_t extra = uint64_t(uint8_t(input[0])) * 256;
  const std::string bytes(input.substr(1));
  px::FileHeader h;
  px::Status s = px::FileHeader::Parse(bytes, bytes.size() + extra, "FUZZ.DB", &h);
  r.ExpectCleanError(s, "Parse");
  if (!s.ok()) return r;
  r.accepted = true;
  CheckParsed(h, &r);

  // The counters written back parse to what they were.
  px::FileHeader again = h;
  again.StoreCounters();
  px::FileHeader reparsed;
  s = px::FileHeader::Parse(again.raw, bytes.size() + extra, "FUZZ.DB", &reparsed);
  if (!s.ok()) {
    r.Fault("a header with its own counters written back fails to parse: " + s.text());
  } else if (reparsed.num_records != h.num_records || reparsed.first_block != h.first_block ||
             reparsed.last_block != h.last_block || reparsed.file_blocks != h.file_blocks ||
             reparsed.fields.size() != h.fields.size()) {
    r.Fault("counters written back read differently");
  }

  if (h.is_data_file() && h.key_fields > 0 && px::CheckIndexLayout(h, h.path).ok()) {
    px::FileHeader index;
    s = px::BuildPrimaryIndexHeader(h, "FUZZ.PX", &index);
    r.ExpectCleanError(s, "BuildPrimaryIndexHeader");
    if (s.ok()) CheckParsed(index, &r);
  }
  return r;
}

}  // namespace fuzzing

FUZZ_TARGET_ENTRY
