// Writes tables with pxlib, the independent Paradox library, and reads tables without blobs
// back through it. Test use only.
#pragma once

#include <string>
#include <vector>

#include "engine/field.h"
#include "engine/record.h"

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
std::string ReadWithPxlib(const std::string& path, std::vector<std::string>* lines,
                          const std::string& index_path = "");

}  // namespace testing_support
