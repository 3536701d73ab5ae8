// Writes tables with pxlib, the independent Paradox library, and reads tables without blobs
// back through it. Test use only.
#pragma once

#include <string>
#include <vector>

#include "engine/format/field.h"
#include "engine/format/record.h"

// pxlib is built for Linux only: on Windows both answer with an error (pxlib_absent.cc), and
// the tests take the tables pxlib wrote, and hand it what they wrote, through pxlib_fixtures.h.

namespace testing_support {

struct PxField {
  std::string name;
  px::FieldType type;
  int size;
};

// Writes dir/stem.DB (and stem.MB when a field is a blob, stem.PX when key_fields > 0).
// Rows of a keyed table must come in key order. Returns "" or the error.
std::string WriteWithPxlib(const std::string& dir, const std::string& stem,
                           const std::vector<PxField>& fields, int key_fields,
                           const std::vector<px::Row>& rows);

// Reads every record of a table through pxlib, formatted as the dump command formats scalars,
// one line per record, fields separated by tabs; blob fields show as "-" (the memo file is not
// opened: Debian's pxlib crashes on that). With index_path, pxlib also loads and checks the .PX.
// pxlib's warnings fail the read too, unless `warnings` takes them (a .PX whose upper-level
// counts differ from its level-1 counts loads with a warning, and pxlib reads through it).
std::string ReadWithPxlib(const std::string& path, std::vector<std::string>* lines,
                          const std::string& index_path = "", std::string* warnings = nullptr);

// Reads every record's blob values through pxlib: one line per record in pxlib's record order,
// each blob field as LENGTH:FNV1A64-HEX (a blank one as 0:), separated by tabs. pxlib 0.6.8
// overruns its stack while it lists the memo file's blocks on opening it (PX_set_blob_file), so
// the memo file is opened here with pxlib's own stream and header reader, and the one check that
// listing makes (a length in whole 4 KiB blocks, else "Size of blob file is not multiple of
// 4kB.") is made here; every value is then read by pxlib's PX_get_data_blob.
std::string ReadMemosWithPxlib(const std::string& db_path, const std::string& mb_path, std::vector<std::string>* lines);

}  // namespace testing_support
