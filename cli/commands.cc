/*
 * Implements the info and dump commands. Each one parses its arguments and opens the table
 * read-only through OpenForReading, with a password provider built from --password-file. Any
 * failing status is printed on stderr with exit code 1. info prints the header, compares it with a
 * walk of the block chain, then lists fields, indexes (opening the primary index of a keyed table
 * first) and companion files. dump writes a tab-separated line of field names, then one line per
 * row delivered by Scan, with text converted from the table's code page into UTF-8 when --utf8 is
 * given.
 */
#include "cli/usage.h"
#include "cli/commands.h"
#include "cli/passwords.h"

#include <cstdio>
#include <memory>

#include "engine/format/codepage.h"
#include "engine/format/value_format.h"
#include "engine/port/file.h"
#include "engine/table/secondary_index.h"
#include "engine/table/table.h"

namespace cli {

namespace {

// Shows the status text on stderr and returns 1, the exit code each failure in this file uses.
int Fail(const px::Status& s) {
  std::fprintf(stderr, "%s\n", s.text().c_str());
  return 1;
}

px::Status OpenForReading(const std::string& path, const std::string& password_file,
                          std::unique_ptr<px::Table>* table) {
  // Table::Open takes the directory and the file name apart, so the operand path is split here.
  return px::Table::Open(px::DirName(path), px::BaseName(path), px::OpenMode::kRead, table,
                         MakePasswordProvider(password_file));
}

}  // namespace

int InfoCommand(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  if (!ParseOrExplain("info", args, &parsed)) return 1;
  std::unique_ptr<px::Table> t;
  px::Status s = OpenForReading(parsed.operands[0], parsed.Value("--password-file"), &t);
  if (!s.ok()) return Fail(s);
  const px::FileHeader& h = t->header();
  std::vector<px::LeafInfo> leaves;
  uint64_t chain_records = 0;
  // The records counted along the data blocks can differ from the header's count, which is why
  // both are kept.
  s = t->WalkChain(&leaves, &chain_records);
  if (!s.ok()) return Fail(s);
  std::printf("Table: %s\n", t->path().c_str());
  std::printf("Level: %s (file version %u)\n", h.LevelName().c_str(), h.file_version);
  std::printf("Type: %s\n", t->keyed() ? "keyed" : "unkeyed");
  std::printf("Block size: %u\n", h.block_size());
  std::printf("Records: %u", h.num_records);
  // A mismatch is shown beside the header count: header 500 and chain 498 print "Records: 500 (the
  // block chain holds 498)".
  if (chain_records != h.num_records)
    std::printf(" (the block chain holds %llu)", (unsigned long long)chain_records);
  std::printf("\n");
  std::printf("Record size: %u\n", h.record_size);
  // The code page the table uses is shown next to the raw header value, since the two need not
  // agree.
  std::printf("Code page: %u (header %u)\n", t->code_page(), h.code_page);
  std::printf("Language driver: %s (sort order 0x%02X)\n", h.sort_name.empty() ? "(none)" : h.sort_name.c_str(), h.sort_order);
  std::printf("Key fields: %d", t->key_fields());
  for (int i = 0; i < t->key_fields(); ++i)
    std::printf("%s%s", i ? ", " : " (", h.fields[size_t(i)].name.c_str());
  std::printf("%s\n", t->key_fields() ? ")" : "");
  std::printf("Encrypted: %s\n", h.encrypted() ? "yes" : "no");
  std::printf("Fields:\n");
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const px::Field& f = h.fields[i];
    std::printf("  %zu\t%s\t%s\t%u\t%s\n", i + 1, f.name.c_str(), px::FieldTypeLetter(f.type),
                unsigned(f.size), px::FieldTypeName(f.type));
  }
  std::vector<px::IndexDescription> indexes;
  s = px::ListIndexes(*t, &indexes);
  if (!s.ok()) return Fail(s);
  if (t->keyed()) {
    // The primary index is opened before its path and its staleness are read below.
    s = t->OpenIndex();
    if (!s.ok()) return Fail(s);
    if (t->index_path().empty())
      std::printf("Primary index file: missing (the table can be read, not written)\n");
    else if (t->primary_index()->stale())
      std::printf("Primary index file: out of date (%s); the next write rebuilds it\n",
                  t->primary_index()->stale_reason().substr(0, t->primary_index()->stale_reason().find('\n')).c_str());
  }
  std::printf("Indexes:%s\n", indexes.empty() ? " none" : "");
  for (const auto& d : indexes) {
    std::printf("  %s\t%s\t%s, %s, %s%s", d.name.c_str(), d.field_list.c_str(),
                d.descending ? "descending" : "ascending",
                d.case_insensitive ? "case-insensitive" : "case-sensitive",
                d.maintained ? "maintained" : "not maintained", d.unique ? ", unique" : "");
    // Only non-primary indexes print the base names of their two files.
    if (!d.primary) std::printf("\t%s %s", px::BaseName(d.x_path).c_str(), px::BaseName(d.y_path).c_str());
    if (!d.problem.empty()) std::printf("\t(unusable: %s)", d.problem.c_str());
    std::printf("\n");
  }
  std::printf("Companion files:");
  if (t->companions().empty()) std::printf(" none");
  for (const auto& c : t->companions()) std::printf(" %s", c.c_str());
  std::printf("\n");
  return 0;
}

int DumpCommand(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  if (!ParseOrExplain("dump", args, &parsed)) return 1;
  // Without --full, blob fields show only their stored length.
  const bool full = parsed.Has("--full"), utf8 = parsed.Has("--utf8");
  std::unique_ptr<px::Table> t;
  px::Status s = OpenForReading(parsed.operands[0], parsed.Value("--password-file"), &t);
  if (!s.ok()) return Fail(s);
  px::TextConverter conv;
  if (utf8) {
    s = conv.Open(px::IconvName(t->code_page()), "UTF-8");
    if (!s.ok()) return Fail(s);
  }
  // Bytes pass unchanged unless --utf8 was given, in which case conv converts them from the
  // table's code page.
  auto text = [&](const std::string& bytes) { return utf8 ? conv.Convert(bytes) : bytes; };
  const auto& fields = t->fields();
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += text(fields[i].name);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  px::Row row;
  std::string blob;
  s = t->Scan([&](const std::string& raw) -> px::Status {
    PX_RETURN_IF_ERROR(t->DecodeRow(raw, false, &row));
    line.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) line += '\t';
      const px::Field& f = fields[i];
      if (!px::IsBlobType(f.type)) {
        // A null alpha value goes to FormatScalar like every other scalar type.
        if (f.type == px::FieldType::kAlpha && !row[i].null)
          line += px::EscapeText(text(row[i].bytes));
        else
          line += px::FormatScalar(f, row[i]);
        continue;
      }
      // The blob reference is read from the raw record; a length of 0 prints the null marker \N.
      px::BlobRef ref = px::ReadBlobRef(f, raw.data());
      if (ref.length == 0) {
        line += "\\N";
        continue;
      }
      if (!full) {
        line += std::to_string(ref.length);
        continue;
      }
      PX_RETURN_IF_ERROR(t->ReadBlob(raw, int(i), &blob));
      // Plain memos are converted like alpha text, formatted memos are escaped as stored, and
      // other blob types are printed as hex.
      if (f.type == px::FieldType::kMemo || f.type == px::FieldType::kFormattedMemo)
        line += px::EscapeText(f.type == px::FieldType::kMemo ? text(blob) : blob);
      else
        line += px::HexBytes(blob);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    return px::Status::OK();
  });
  // Rows already written reach stdout before any error is printed on stderr.
  std::fflush(stdout);
  if (!s.ok()) return Fail(s);
  return 0;
}

}  // namespace cli
