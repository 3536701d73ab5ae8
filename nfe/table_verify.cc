/*
 * Opens an NFe table read-only and finds the needed fields by name. For each raw row in chain
 * order, it decodes the row, reads the memos into RowFacts, runs CheckRow, and passes the verdict
 * to the counts and the callback. CountsText turns the tallies into summary lines.
 */
#include "nfe/table_verify.h"

#include <memory>
#include <optional>

#include "engine/format/record.h"
#include "engine/table/table_salvage.h"

namespace nfe {

bool VerifyCounts::faults() const {
  // kUnverifiable rows are not faults.
  return count(Problem::kOtherInvoice) || count(Problem::kMalformed) || count(Problem::kBadKey);
}

void VerifyCounts::Add(const RowVerdict& v) {
  ++rows;
  // documents counts memos whose scan found a root element.
  for (const std::string& r : v.roots) documents += !r.empty();
  for (int k = 0; k < kProblemKinds; ++k)
    if (v.has(Problem(k))) ++rows_with[size_t(k)];
}

std::string CountsText(const VerifyCounts& c) {
  static const char* kLabels[kProblemKinds] = {
      "Rows whose XML names another invoice", "Rows with XML that is not well-formed",
      "Rows with a bad access key (check digit or layout)", "Rows whose XML cannot be verified (no access key)"};
  std::string out;
  for (int k = 0; k < kProblemKinds; ++k)
    if (c.rows_with[size_t(k)]) out += std::string(kLabels[k]) + ": " + std::to_string(c.rows_with[size_t(k)]) + "\n";
  return out;
}

px::Status VerifyTable(const std::string& dir, const std::string& name, const px::PasswordProvider& passwords,
                       const std::function<void(const VerifiedRow&)>& each, VerifyCounts* counts) {
  std::unique_ptr<px::Table> t;
  PX_RETURN_IF_ERROR(px::Table::Open(dir, name, px::OpenMode::kRead, &t, passwords));
  // A negative index means the field is absent, and every use below checks for this.
  const int num_nota = t->FieldIndex("Num_Nota"), entry = t->FieldIndex("Dt_Entrada");
  int memo[3];
  for (int i = 0; i < 3; ++i) memo[i] = t->FieldIndex(kXmlFields[i]);
  const int chave = t->FieldIndex("Chave_NFe");
  const auto& fields = t->fields();
  for (int i = 0; i < 3; ++i)
    if (memo[i] >= 0 && !px::IsBlobType(fields[size_t(memo[i])].type)) memo[i] = -1;
  // These buffers are reused across rows. facts.memos are views into texts, which stay alive
  // through CheckRow.
  px::Row row;
  std::string texts[3];
  VerifiedRow out;
  return t->Scan([&](const std::string& raw) -> px::Status {
    PX_RETURN_IF_ERROR(t->DecodeRow(raw, false, &row));
    RowFacts facts;
    out.key = px::KeyText(*t, raw);
    if (num_nota >= 0 && !row[size_t(num_nota)].null) facts.num_nota = row[size_t(num_nota)].integer;
    // Dt_Entrada is used only when it is a date field; otherwise entry_month stays empty.
    if (entry >= 0 && !row[size_t(entry)].null && fields[size_t(entry)].type == px::FieldType::kDate) {
      int y, m, d;
      px::CivilFromDayNumber(row[size_t(entry)].integer, &y, &m, &d);
      facts.entry_month = RowFacts::YearMonth{y, m};
    }
    if (chave >= 0 && !row[size_t(chave)].null) facts.chave = row[size_t(chave)].bytes;
    for (int i = 0; i < 3; ++i) {
      texts[i].clear();
      // A blob reference of length 0 is an empty memo, so nothing is read.
      if (memo[i] >= 0 && px::ReadBlobRef(fields[size_t(memo[i])], raw.data()).length > 0)
        PX_RETURN_IF_ERROR(t->ReadBlob(raw, memo[i], &texts[i]));
      facts.memos[i] = texts[i];
    }
    // out persists across calls, so rows are numbered 1, 2, … in chain order.
    out.number++;
    out.chave = facts.chave;
    out.verdict = CheckRow(facts);
    if (counts) counts->Add(out.verdict);
    // each gets a reference to the reused out, which changes on the next row.
    if (each) each(out);
    return px::Status::OK();
  });
}

}  // namespace nfe
