/*
 * Drives pxlib directly. WriteWithPxlib creates a .DB from fixture rows, with a .MB when there are
 * blob fields and a .PX when the table is keyed. ReadWithPxlib turns each record into a
 * tab-separated line formatted by px::FormatScalar, and ReadMemosWithPxlib prints each memo of a
 * record as its length and FNV-1a 64 hash. Every pxlib document gets an error handler that appends
 * its messages to a string passed as user data. A failure returns a prefix followed by that text,
 * and an empty string means success.
 */
#include "tests/support/pxlib_writer.h"

extern "C" {
#include <paradox.h>
// pxlib's own memo file stream and header reader, exported by the library but not declared in
// its header.
pxstream_t* px_stream_new_file(pxdoc_t* p, int mode, int close, FILE* fp);
size_t px_mb_read(pxblob_t* p, pxstream_t* stream, size_t numbytes, void* buffer);
int px_mb_seek(pxblob_t* p, pxstream_t* stream, long offset, int whence);
long px_mb_tell(pxblob_t* p, pxstream_t* stream);
size_t px_mb_write(pxblob_t* p, pxstream_t* stream, size_t numbytes, void* buffer);
mbhead_t* get_mb_head(pxblob_t* p, pxstream_t* stream);
}

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/format/value_format.h"

namespace testing_support {

namespace {

// The message type is ignored, so a warning lands in the same string as an error; with null user
// data the message is dropped.
void Quiet(pxdoc_t*, int, const char* msg, void* data) {
  auto* err = static_cast<std::string*>(data);
  if (err) *err += msg, *err += "\n";
}

// Errors go to `errors`; warnings too, unless `warnings` takes them.
struct Reports {
  std::string errors;
  std::string* warnings = nullptr;
};

// When `warnings` is null, warnings go to `errors` and make ReadWithPxlib fail with "pxlib
// reported".
void Sorted(pxdoc_t*, int type, const char* msg, void* data) {
  auto* r = static_cast<Reports*>(data);
  std::string& to = type == PX_Warning && r->warnings ? *r->warnings : r->errors;
  to += msg;
  to += "\n";
}

// How many index entries pxlib finds along the .PX's block chain, as its record walk counts
// them (from the header's first block, at most as many blocks as the header counts; a block
// whose entry offset is past the block holds none). pxlib 0.6.8 frees memory twice when an
// entry its header counts is not there, so that refusal is found here first.
long EntriesAlongChain(const std::string& px_path, const pxhead_t& h) {
  FILE* fp = std::fopen(px_path.c_str(), "rb");
  if (!fp) return -1;
  // Blocks are px_maxtablesize KiB each and follow the header, and block b starts at px_headersize
  // + (b - 1) * bs: with a 2048-byte header and 2 KiB blocks, block 3 starts at 6144.
  const long bs = long(h.px_maxtablesize) * 1024;
  long entries = 0;
  unsigned int block = h.px_firstblock, walked = 0;
  // Counting walked blocks ends the walk after px_fileblocks blocks, even when the chain loops.
  while (block > 0 && walked < h.px_fileblocks) {
    unsigned char head[6];
    if (std::fseek(fp, long(h.px_headersize) + long(block - 1) * bs, SEEK_SET) != 0 ||
        std::fread(head, 1, sizeof head, fp) != sizeof head)
      break;
    // Bytes 4 and 5 hold the offset of the block's last entry, little-endian and signed; bytes 0
    // and 1 hold the next block, and 0 ends the chain.
    const int last = int(int16_t(uint16_t(head[4] | head[5] << 8)));
    // With a record size of 10, an offset of 20 counts 3 entries and an offset of -10 counts 0. An
    // offset whose entry would not fit in the block after its 6 header bytes counts none.
    if (last + h.px_recordsize <= bs - 6) entries += last / h.px_recordsize + 1;
    block = unsigned(head[0] | head[1] << 8);
    ++walked;
  }
  std::fclose(fp);
  return entries;
}

}  // namespace

std::string WriteWithPxlib(const std::string& dir, const std::string& stem,
                           const std::vector<PxField>& fields, int key_fields,
                           const std::vector<px::Row>& rows) {
  std::string errors;
  pxdoc_t* doc = PX_new2(Quiet, nullptr, nullptr, nullptr);
  doc->errorhandler_user_data = &errors;
  const int n = int(fields.size());
  auto* pf = static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * size_t(n), "fields"));
  bool blobs = false;
  for (int i = 0; i < n; ++i) {
    pf[i].px_fname = static_cast<char*>(doc->malloc(doc, fields[size_t(i)].name.size() + 1, "name"));
    std::strcpy(pf[i].px_fname, fields[size_t(i)].name.c_str());
    pf[i].px_ftype = char(fields[size_t(i)].type);
    pf[i].px_flen = fields[size_t(i)].size;
    pf[i].px_fdc = 0;
    // Any blob field makes blobs true, which later attaches a .MB file.
    blobs = blobs || px::IsBlobType(fields[size_t(i)].type);
  }
  const std::string db = dir + "/" + stem + ".DB";
  // A positive key_fields creates an indexed .DB whose first key_fields fields form the primary
  // key; numprimkeys is set right after creation.
  if (PX_create_file(doc, pf, n, db.c_str(), key_fields > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) < 0)
    return "PX_create_file failed: " + errors;
  if (key_fields > 0) PX_set_value(doc, "numprimkeys", float(key_fields));
  // The .MB is attached only when a blob field exists, and before any record is put.
  if (blobs && PX_set_blob_file(doc, (dir + "/" + stem + ".MB").c_str()) < 0)
    return "PX_set_blob_file failed: " + errors;
  int recsize = PX_get_recordsize(doc);
  std::string buf(size_t(recsize), '\0');
  for (const px::Row& row : rows) {
    // The buffer is zeroed for each row, so a null value leaves its field as all zero bytes.
    std::fill(buf.begin(), buf.end(), '\0');
    int off = 0;
    for (int i = 0; i < n; ++i) {
      const PxField& f = fields[size_t(i)];
      const px::Value& v = row[size_t(i)];
      char* p = buf.data() + off;
      // Each field advances off by its full length, null or not, so later fields keep their
      // offsets in the record.
      int len = px::FieldLength(f.type, uint8_t(f.size));
      if (!v.null) {
        switch (f.type) {
          case px::FieldType::kAlpha: {
            std::string s = v.bytes;
            PX_put_data_alpha(doc, p, len, s.data());
            break;
          }
          case px::FieldType::kShort: PX_put_data_short(doc, p, 2, short(v.integer)); break;
          case px::FieldType::kLong:
          case px::FieldType::kDate:
          case px::FieldType::kTime:
          case px::FieldType::kAutoIncrement: PX_put_data_long(doc, p, 4, int(v.integer)); break;
          case px::FieldType::kNumber:
          case px::FieldType::kCurrency:
          case px::FieldType::kTimestamp: PX_put_data_double(doc, p, 8, v.number); break;
          // Blob types go to the .MB through PX_put_data_blob; any other type not listed stays
          // zero.
          default:
            if (px::IsBlobType(f.type)) {
              std::string s = v.bytes;
              PX_put_data_blob(doc, p, len, s.data(), int(s.size()));
            }
        }
      }
      off += len;
    }
    if (PX_put_record(doc, buf.data()) < 0) return "PX_put_record failed: " + errors;
  }
  if (key_fields > 0) {
    // The .PX is a second pxlib document whose fields are the key fields. PX_write_primary_index
    // fills it from the records written to doc, and it is closed before doc.
    pxdoc_t* index = PX_new2(Quiet, nullptr, nullptr, nullptr);
    index->errorhandler_user_data = &errors;
    auto* kf = static_cast<pxfield_t*>(index->malloc(index, sizeof(pxfield_t) * size_t(key_fields + 3), "keys"));
    for (int i = 0; i < key_fields; ++i) {
      kf[i].px_fname = static_cast<char*>(index->malloc(index, fields[size_t(i)].name.size() + 1, "name"));
      std::strcpy(kf[i].px_fname, fields[size_t(i)].name.c_str());
      kf[i].px_ftype = char(fields[size_t(i)].type);
      kf[i].px_flen = fields[size_t(i)].size;
      kf[i].px_fdc = 0;
    }
    const std::string pxp = dir + "/" + stem + ".PX";
    if (PX_create_file(index, kf, key_fields, pxp.c_str(), pxfFileTypPrimIndex) < 0)
      return "PX_create_file (index) failed: " + errors;
    if (PX_write_primary_index(doc, index) < 0) return "PX_write_primary_index failed: " + errors;
    PX_close(index);
    PX_delete(index);
  }
  PX_close(doc);
  PX_delete(doc);
  return "";
}

std::string ReadWithPxlib(const std::string& path, std::vector<std::string>* lines,
                          const std::string& index_path, std::string* warnings) {
  Reports reports;
  reports.warnings = warnings;
  std::string& errors = reports.errors;
  lines->clear();
  pxdoc_t* doc = PX_new2(Sorted, nullptr, nullptr, nullptr);
  doc->errorhandler_user_data = &reports;
  if (PX_open_file(doc, path.c_str()) < 0) {
    PX_delete(doc);
    return "PX_open_file failed: " + errors;
  }
  pxdoc_t* index = nullptr;
  if (!index_path.empty()) {
    index = PX_new2(Sorted, nullptr, nullptr, nullptr);
    index->errorhandler_user_data = &reports;
    bool opened = PX_open_file(index, index_path.c_str()) >= 0;
    // The entries along the block chain are counted before PX_read_primary_index runs, so too few
    // entries become an error here instead of inside pxlib's own read.
    if (opened && EntriesAlongChain(index_path, *index->px_head) < index->px_head->px_numrecords) {
      errors += "Could not read record no. " + std::to_string(EntriesAlongChain(index_path, *index->px_head)) +
                " of primary index data (found before pxlib's own read).\n";
      opened = false;
    }
    // If any step of opening, reading or adding the index fails, the read ends with every message
    // gathered so far.
    if (!opened || PX_read_primary_index(index) < 0 || PX_add_primary_index(doc, index) < 0) {
      PX_close(doc);
      PX_delete(doc);
      return "pxlib refuses the primary index: " + errors;
    }
  }
  const int n = PX_get_num_fields(doc);
  const int records = PX_get_num_records(doc);
  pxfield_t* pf = PX_get_fields(doc);
  std::string buf(size_t(PX_get_recordsize(doc)), '\0');
  for (int r = 0; r < records; ++r) {
    if (PX_get_record(doc, r, buf.data()) == nullptr) {
      PX_close(doc);
      PX_delete(doc);
      return "PX_get_record failed at " + std::to_string(r) + ": " + errors;
    }
    std::string line;
    int off = 0;
    for (int i = 0; i < n; ++i) {
      if (i) line += '\t';
      char* p = buf.data() + off;
      const int len = pf[i].px_flen;
      px::Field f;
      f.type = px::FieldType(pf[i].px_ftype);
      f.size = uint8_t(len);
      px::Value v;
      // When a getter returns 0 or less, or the type is not listed, v keeps its default value and
      // is formatted as such.
      switch (pf[i].px_ftype) {
        case pxfAlpha: {
          char* s = nullptr;
          if (PX_get_data_alpha(doc, p, len, &s) > 0 && s) {
            v = px::Value::Bytes(s);
            doc->free(doc, s);
          }
          break;
        }
        case pxfShort: {
          short s;
          if (PX_get_data_short(doc, p, 2, &s) > 0) v = px::Value::Int(s);
          break;
        }
        case pxfLong:
        case pxfDate:
        case pxfAutoInc:
        case pxfTime: {
          long l;
          if (PX_get_data_long(doc, p, 4, &l) > 0) v = px::Value::Int(l);
          break;
        }
        case pxfNumber:
        case pxfCurrency:
        case pxfTimestamp: {
          double d;
          if (PX_get_data_double(doc, p, 8, &d) > 0) v = px::Value::Float(d);
          break;
        }
        default:
          break;
      }
      // Blobs print as "-", as LeavePxlibReadBack writes them, and off advances by FieldLength
      // just as in WriteWithPxlib.
      line += px::IsBlobType(f.type) ? std::string("-") : px::FormatScalar(f, v);
      off += px::FieldLength(f.type, f.size);
    }
    lines->push_back(line);
  }
  PX_close(doc);
  PX_delete(doc);
  if (index) {
    PX_close(index);
    PX_delete(index);
  }
  // Any message reported during the read fails it even when every record came back, except a
  // warning taken by `warnings`.
  if (!errors.empty()) return "pxlib reported: " + errors;
  return "";
}

std::string ReadMemosWithPxlib(const std::string& db_path, const std::string& mb_path, std::vector<std::string>* lines) {
  std::string errors;
  lines->clear();
  pxdoc_t* doc = PX_new2(Quiet, nullptr, nullptr, nullptr);
  doc->errorhandler_user_data = &errors;
  if (PX_open_file(doc, db_path.c_str()) < 0) {
    PX_delete(doc);
    return "PX_open_file failed: " + errors;
  }
  const auto fail = [&](const std::string& what) {
    PX_close(doc);
    PX_delete(doc);
    return what + errors;
  };
  FILE* fp = std::fopen(mb_path.c_str(), "rb");
  if (!fp) return fail("cannot open " + mb_path);
  std::fseek(fp, 0, SEEK_END);
  const long size = std::ftell(fp);
  std::fseek(fp, 0, SEEK_SET);
  // The blob is set up by hand on a read stream of the opened file, with pxlib's own memo
  // functions, rather than through PX_set_blob_file.
  pxblob_t* blob = PX_new_blob(doc);
  blob->mb_stream = px_stream_new_file(doc, pxfFileRead, px_true, fp);
  blob->read = px_mb_read;
  blob->seek = px_mb_seek;
  blob->tell = px_mb_tell;
  blob->write = px_mb_write;
  blob->mb_name = static_cast<char*>(doc->malloc(doc, mb_path.size() + 1, "name"));
  std::strcpy(blob->mb_name, mb_path.c_str());
  if (!blob->mb_stream || (blob->mb_head = get_mb_head(blob, blob->mb_stream)) == nullptr)
    return fail("pxlib cannot read the memo file header: ");
  // The file must be a whole number of 4096-byte blocks: 8192 passes, 8200 fails.
  if (size % 4096 != 0) return fail("pxlib refuses the memo file: Size of blob file is not multiple of 4kB. ");
  const int n = PX_get_num_fields(doc);
  const int records = PX_get_num_records(doc);
  pxfield_t* pf = PX_get_fields(doc);
  std::string buf(size_t(PX_get_recordsize(doc)), '\0');
  for (int r = 0; r < records; ++r) {
    if (PX_get_record(doc, r, buf.data()) == nullptr) return fail("PX_get_record failed at " + std::to_string(r) + ": ");
    std::string line;
    int off = 0;
    for (int i = 0; i < n; ++i) {
      const int len = pf[i].px_flen;
      const px::FieldType type = px::FieldType(pf[i].px_ftype);
      // Only blob fields produce output; other fields are skipped, though off still advances by
      // px_flen.
      if (px::IsBlobType(type)) {
        int mod = 0, got = 0;
        char* value = nullptr;
        const int ret = type == px::FieldType::kGraphic
                            ? PX_get_data_graphic(doc, buf.data() + off, len, &mod, &got, &value)
                            : PX_get_data_blob(doc, buf.data() + off, len, &mod, &got, &value);
        // A negative return, or any message from pxlib during the call, fails the whole read at
        // this field.
        if (ret < 0 || !errors.empty())
          return fail("pxlib cannot read record " + std::to_string(r) + ", field " + pf[i].px_fname + ": ");
        const std::string bytes = ret > 0 && value ? std::string(value, size_t(got)) : std::string();
        if (value) doc->free(doc, value);
        char text[64];
        // A memo prints as its length and the 16 hex digits of Fnv1a64, with fields separated by
        // tabs; an empty or unread memo prints just "0:".
        std::snprintf(text, sizeof text, "%zu:%016llx", bytes.size(), (unsigned long long)px::Fnv1a64(bytes));
        if (!line.empty()) line += '\t';
        line += bytes.empty() ? std::string("0:") : std::string(text);
      }
      off += len;
    }
    lines->push_back(line);
  }
  PX_close(doc);
  PX_delete(doc);
  if (!errors.empty()) return "pxlib reported: " + errors;
  return "";
}

}  // namespace testing_support
