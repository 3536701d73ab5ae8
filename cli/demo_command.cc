// corrigexml-cli demo DIR: a backup NFe table with 2,000 documents and a damaged live copy.
#include <cstdio>
#include <memory>
#include <random>

#include "cli/usage.h"
#include "cli/commands.h"
#include "demo/demo_data.h"
#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tables/nfe.h"

namespace cli {

namespace {

// Builds the eight values of a row from a document; each XML text becomes null when its flag is
// false or the text is empty.
px::Row RowOf(const demo::NfeDocument& d, bool with_nfe, bool with_aut, bool with_canc) {
  auto memo = [](bool keep, const std::string& s) { return keep && !s.empty() ? px::Value::Bytes(s) : px::Value::Null(); };
  return {px::Value::Int(d.filial),     px::Value::Int(d.num_nota), px::Value::Int(d.cod_clifor),
          px::Value::Int(d.day_number), px::Value::Bytes(d.chave),  memo(with_nfe, d.xml_nfe),
          memo(with_aut, d.xml_aut_uso), memo(with_canc, d.xml_cancela)};
}

int Fail(const px::Status& s) {
  std::fprintf(stderr, "%s\n", s.text().c_str());
  return 1;
}

}  // namespace

int DemoCommand(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  if (!ParseOrExplain("demo", args, &parsed)) return 1;
  const std::string dir = parsed.operands[0];
  const std::string backup = px::JoinPath(dir, "backup"), base = px::JoinPath(dir, "base");
  for (const auto& d : {dir, backup, base}) {
    const px::Status made = px::MakeDirectory(d);
    // An existing directory is accepted, so DIR and its subdirectories may already be there; any
    // other error stops the command.
    if (!made.ok() && made.code() != px::kFileExists) return Fail(made);
  }
  const std::string name = tables::NfeTableFileName(tables::kDefaultYear);
  std::unique_ptr<px::Table> b, l;
  px::Status s = px::Table::Create(backup, name, tables::NfeTableSpec(), &b);
  if (!s.ok()) return Fail(s);
  s = px::Table::Create(base, name, tables::NfeTableSpec(), &l);
  if (!s.ok()) return Fail(s);
  // The fixed seed makes every run produce the same documents and the same damage.
  std::mt19937 rng(2013);
  int missing = 0, emptied = 0;
  for (int i = 0; i < 2000; ++i) {
    // filial alternates and num_nota rises every second row: i=0 gives 1/1000, i=1 gives 2/1000,
    // i=2 gives 1/1001. The last argument lies between 4000 and 12999.
    demo::NfeDocument d = demo::MakeDocument(1 + i % 2, 1000 + i / 2, rng, 4000 + rng() % 9000);
    px::RecordId id;
    s = b->Insert(RowOf(d, true, true, true), &id);
    if (!s.ok()) return Fail(s);
    // The live copy lost whole rows and some of its XML texts.
    const unsigned damage = rng() % 100;
    // Damage values 0 to 9, about one row in ten, leave the row out of the live copy entirely.
    if (damage < 10) {
      ++missing;
      continue;
    }
    // 10–29 loses xml_nfe and 25–39 loses xml_aut_uso; damage 27 loses both yet counts once in
    // emptied.
    const bool lose_nfe = damage < 30, lose_aut = damage >= 25 && damage < 40;
    if (lose_nfe || lose_aut) ++emptied;
    // The cancellation text is kept only for even damage values, and its loss is not counted in
    // emptied.
    s = l->Insert(RowOf(d, !lose_nfe, !lose_aut, damage % 2 == 0), &id);
    if (!s.ok()) return Fail(s);
  }
  std::printf("Backup: %s (2000 rows)\n", b->path().c_str());
  std::printf("Live table: %s (%d rows missing, %d rows with lost XML)\n", l->path().c_str(), missing, emptied);
  return 0;
}

}  // namespace cli
