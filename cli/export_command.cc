// corrigexml-cli export: each row's XML documents as files for the accountant, named by access
// key and kind, byte for byte as stored (converted into UTF-8 only where the bytes are not
// UTF-8 and the document says it is, or says nothing: they are then in the table's code page).
// A file of the same name is never overwritten: an identical one is left, a different one is
// reported and its document skipped.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/usage.h"
#include "cli/passwords.h"
#include "engine/format/codepage.h"
#include "engine/format/value_format.h"
#include "engine/port/file.h"
#include "engine/table/table.h"
#include "engine/table/table_salvage.h"
#include "nfe/document_file.h"
#include "nfe/row_check.h"

namespace cli {

namespace {

// YYYY-MM-DD as a day number; false when it is not a date.
bool ParseDate(const std::string& text, int64_t* day) {
  int y, m, d;
  char tail;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  *day = px::DayNumber(y, m, d);
  int y2, m2, d2;
  px::CivilFromDayNumber(*day, &y2, &m2, &d2);
  return y2 == y && m2 == m && d2 == d;
}

enum class Outcome { kWritten, kSame, kSkipped };

// Whether the file at `path` holds exactly `bytes`.
bool HoldsBytes(const std::string& path, const std::string& bytes) {
  px::File old;
  uint64_t size = 0;
  std::string have;
  size_t got = 0;
  if (!old.Open(path, false).ok() || !old.Size(&size).ok() || size != bytes.size()) return false;
  have.resize(size_t(size));
  return old.ReadAt(0, have.data(), have.size(), &got).ok() && got == have.size() && have == bytes;
}

// Writes `bytes` as `path` unless a file of that name exists: the same bytes leave it, other
// bytes skip it. The bytes go first into `path`.part and are then moved to `path` without
// replacing anything, so that an export stopped mid-file leaves no file under a document's name
// that holds part of it, and an entry made meanwhile (or a symbolic link of that name) is never
// written through. The files are not synced one by one: a year's export makes hundreds of
// thousands; one a power cut left short is reported as a different file by the next export.
Outcome WriteOnce(const std::string& path, const std::string& bytes, std::string* why) {
  if (px::FileExists(path)) {
    if (HoldsBytes(path, bytes)) return Outcome::kSame;
    *why = "a different file of that name is there; it was left as it is";
    return Outcome::kSkipped;
  }
  const std::string part = path + ".part";
  px::File f;
  px::Status s = f.Create(part);
  // A .part file is what a stopped export left; it is no document.
  if (s.code() == px::kFileExists && px::RemoveFile(part).ok()) s = f.Create(part);
  if (s.ok()) s = f.WriteAt(0, bytes.data(), bytes.size());
  f.Close();
  if (s.ok()) s = px::MoveFile(part, path);
  if (s.ok()) return Outcome::kWritten;
  px::RemoveFile(part);
  if (s.code() == px::kFileExists) {
    if (HoldsBytes(path, bytes)) return Outcome::kSame;
    *why = "a different file of that name is there; it was left as it is";
  } else {
    *why = s.text();
  }
  return Outcome::kSkipped;
}

}  // namespace

int ExportCommand(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  if (!ParseOrExplain("export", args, &parsed)) return 1;
  const std::string password_file = parsed.Value("--password-file");
  int64_t from = INT64_MIN, to = INT64_MAX;
  bool filtered = false;
  for (const char* option : {"--from", "--to"}) {
    if (!parsed.Has(option)) continue;
    int64_t day;
    if (!ParseDate(parsed.Value(option), &day)) {
      std::fprintf(stderr, "Not a date (YYYY-MM-DD): %s\n", parsed.Value(option).c_str());
      return 1;
    }
    (std::string(option) == "--from" ? from : to) = day;
    filtered = true;
  }
  const std::vector<std::string>& paths = parsed.operands;
  if (from > to) {
    std::fprintf(stderr, "--from %s comes after --to %s: no date is in between.\n", px::FormatDate(from).c_str(),
                 px::FormatDate(to).c_str());
    return 1;
  }
  const std::string& table_path = paths[0];
  const std::string& dir = paths[1];
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(px::DirName(table_path), px::BaseName(table_path), px::OpenMode::kRead, &t,
                                 MakePasswordProvider(password_file));
  if (s.ok()) {
    s = px::MakeDirectory(dir);
    if (s.code() == px::kFileExists) s = px::CheckDirectory(dir);
  }
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.text().c_str());
    return 1;
  }
  px::TextConverter conv;
  const bool table_utf8 = t->code_page() == 65001;
  if (!table_utf8) {
    s = conv.Open(px::IconvName(t->code_page()), "UTF-8");
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.text().c_str());
      return 1;
    }
  }
  const int date_field = t->FieldIndex("Dt_Entrada"), chave_field = t->FieldIndex("Chave_NFe");
  int memo[3];
  for (int i = 0; i < 3; ++i) memo[i] = t->FieldIndex(nfe::kXmlFields[i]);
  const auto& fields = t->fields();
  long long rows = 0, exported_rows = 0, written = 0, same = 0, skipped = 0, converted = 0;
  px::Row row;
  std::string bytes;
  s = t->Scan([&](const std::string& raw) -> px::Status {
    PX_RETURN_IF_ERROR(t->DecodeRow(raw, false, &row));
    ++rows;
    if (filtered) {
      if (date_field < 0 || row[size_t(date_field)].null) return px::Status::OK();
      const int64_t day = row[size_t(date_field)].integer;
      if (day < from || day > to) return px::Status::OK();
    }
    ++exported_rows;
    const std::string key_text = px::KeyText(*t, raw);
    const std::string chave = chave_field >= 0 && !row[size_t(chave_field)].null ? row[size_t(chave_field)].bytes : "";
    for (int i = 0; i < 3; ++i) {
      if (memo[i] < 0 || !px::IsBlobType(fields[size_t(memo[i])].type)) continue;
      if (px::ReadBlobRef(fields[size_t(memo[i])], raw.data()).length == 0) continue;
      PX_RETURN_IF_ERROR(t->ReadBlob(raw, memo[i], &bytes));
      const nfe::ScannedDocument doc = nfe::ScanDocument(bytes);
      if (doc.empty) continue;
      std::string why;
      const std::string name = nfe::DocumentFileName(doc, i, chave, &why);
      const std::string place =
          "row " + std::to_string(rows) + (key_text.empty() ? "" : " (key " + key_text + ")") + ", " + nfe::kXmlFields[i];
      if (name.empty()) {
        ++skipped;
        std::printf("skipped: %s: %s\n", place.c_str(), why.c_str());
        continue;
      }
      // Bytes that are not UTF-8 in a document that claims UTF-8 (or claims nothing, which
      // means UTF-8) are in the table's code page.
      const std::string declared = nfe::DeclaredEncoding(bytes);
      const bool claims_utf8 = declared.empty() || px::EqualsIgnoreCase(declared, "UTF-8");
      const bool convert = !table_utf8 && claims_utf8 && !nfe::IsUtf8(bytes);
      const Outcome o = WriteOnce(px::JoinPath(dir, name), convert ? conv.Convert(bytes) : bytes, &why);
      const char* how = convert ? "converted from the table's code page into UTF-8" : "as stored";
      if (o == Outcome::kWritten) {
        ++written;
        converted += convert;
        std::printf("wrote: %s (%s, %s)\n", name.c_str(), place.c_str(), how);
      } else if (o == Outcome::kSame) {
        ++same;
        std::printf("unchanged: %s (%s): the same file is there\n", name.c_str(), place.c_str());
      } else {
        ++skipped;
        std::printf("skipped: %s: %s: %s\n", place.c_str(), name.c_str(), why.c_str());
      }
    }
    return px::Status::OK();
  });
  if (!s.ok()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\nThe export stopped; the files listed above were written.\n", s.text().c_str());
    return 1;
  }
  if (filtered) std::printf("Rows: %lld (%lld in the dates asked for)\n", rows, exported_rows);
  else std::printf("Rows: %lld\n", rows);
  std::printf("Files written: %lld (%lld as stored, %lld converted from code page %u into UTF-8)\n", written,
              written - converted, converted, unsigned(t->code_page()));
  std::printf("Files already there, the same: %lld\n", same);
  std::printf("Documents skipped: %lld\n", skipped);
  std::fflush(stdout);
  return skipped > 0 ? 2 : 0;
}

}  // namespace cli
