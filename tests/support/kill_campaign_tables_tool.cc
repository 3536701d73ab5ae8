// kill_campaign_tables DIR BLOCK_KIB ROWS SEED: makes the tables of one round of
// scripts/kill-campaign: DIR/backup/NFeBase_2013.DB with ROWS invoices whose XML memos run from
// a few bytes to 300 KB, and DIR/base/NFeBase_2013.DB, a live copy that lacks some of them, has
// lost or holds other texts in others, and has rows of its own. Both tables in blocks of
// BLOCK_KIB KiB.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "engine/port/file.h"
#include "engine/table/table.h"
#include "tables/nfe.h"

namespace {

struct Invoice {
  int filial, nota, clifor, day;
  std::string chave, nfe, aut, canc;
};

std::string Xml(std::mt19937& rng, const char* tag, int key, size_t n) {
  std::string s = "<" + std::string(tag) + " n=\"" + std::to_string(key) + "\">";
  const char* words[] = {"<det>", "<prod>", "NCM", "CFOP", "</prod>", "</det>", "ICMS", "<vNF>123.45</vNF>", " "};
  while (s.size() < n) s += words[rng() % 9];
  s.resize(n);
  return s;
}

// Mostly a few KiB, now and then tens of KiB, at times up to 300 KB.
size_t MemoSize(std::mt19937& rng) {
  const unsigned r = rng() % 100;
  if (r < 70) return 100 + rng() % 4000;
  if (r < 93) return 4000 + rng() % 60000;
  return 60000 + rng() % 240001;
}

px::Status Write(const std::string& dir, int block_kib, const std::vector<Invoice>& rows) {
  px::NewTableSpec spec = tables::NfeTableSpec();
  spec.block_kib = uint8_t(block_kib);
  std::unique_ptr<px::Table> t;
  PX_RETURN_IF_ERROR(px::Table::Create(dir, tables::NfeTableFileName("2013"), spec, &t));
  for (const Invoice& v : rows) {
    auto text = [](const std::string& s) { return s.empty() ? px::Value::Null() : px::Value::Bytes(s); };
    px::Row row(t->fields().size());
    auto set = [&](const char* name, px::Value value) {
      const int i = t->FieldIndex(name);
      if (i >= 0) row[size_t(i)] = std::move(value);
    };
    set("Filial", px::Value::Int(v.filial));
    set("Num_Nota", px::Value::Int(v.nota));
    set("Cod_Clifor", px::Value::Int(v.clifor));
    set("Dt_Entrada", px::Value::Int(v.day));
    set("Chave_NFe", text(v.chave));
    set("XmlNFe", text(v.nfe));
    set("XmlAutUso", text(v.aut));
    set("XmlCancelaInutiliza", text(v.canc));
    px::RecordId id;
    PX_RETURN_IF_ERROR(t->Insert(row, &id));
  }
  return px::Status::OK();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: kill_campaign_tables DIR BLOCK_KIB ROWS SEED\n");
    return 1;
  }
  const std::string dir = argv[1];
  const int block_kib = std::atoi(argv[2]), rows = std::atoi(argv[3]);
  std::mt19937 rng(unsigned(std::atoi(argv[4])));
  std::vector<Invoice> backup, live;
  for (int i = 0; i < rows; ++i) {
    Invoice v{1 + i % 3, 1000 + i * 7, 100 + i % 11, 41000 + i % 90, "", "", "", ""};
    v.chave = "3513" + std::to_string(10000000 + i) + std::string(32, char('0' + i % 10));
    v.chave.resize(44);
    v.nfe = Xml(rng, "nfeProc", i, MemoSize(rng));
    if (rng() % 3 == 0) v.aut = Xml(rng, "retEvento", i, MemoSize(rng));
    if (rng() % 9 == 0) v.canc = Xml(rng, "procCanc", i, 100 + rng() % 3000);
    backup.push_back(v);
    const unsigned fate = rng() % 10;
    if (fate < 3) continue;  // missing from the live table
    if (fate < 6) v.nfe.clear();  // lost its text
    if (fate == 6) v.nfe = Xml(rng, "antigo", i, MemoSize(rng));
    if (fate == 7) v.aut.clear();
    live.push_back(v);
    if (rng() % 8 == 0) {
      // A row of the live table's own, between two of the backup's.
      Invoice own = v;
      own.nota += 3;
      own.nfe = Xml(rng, "propria", i, MemoSize(rng));
      live.push_back(own);
    }
  }
  for (const char* sub : {"backup", "base"}) {
    const px::Status s = px::MakeDirectory(px::JoinPath(dir, sub));
    if (!s.ok() && s.code() != px::kFileExists) {
      std::fprintf(stderr, "%s\n", s.text().c_str());
      return 1;
    }
  }
  px::Status s = Write(px::JoinPath(dir, "backup"), block_kib, backup);
  if (s.ok()) s = Write(px::JoinPath(dir, "base"), block_kib, live);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.text().c_str());
    return 1;
  }
  return 0;
}
