// Writes the pair of NFe tables the Windows window's tests and benchmark run on, with the Linux
// build (the Windows window's test drives the window; it makes its tables beforehand here):
//   nfe_tables DIR ROWS [PASSWORD]
// DIR/backup/NFeBase_2013.DB with ROWS invoices and their XML, and DIR/base/NFeBase_2013.DB with
// the same rows, every third missing and every other one without its XML; both protected by
// PASSWORD when one is given.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "demo/demo_data.h"
#include "engine/table/table.h"
#include "tables/nfe.h"

namespace {

px::Status Write(const std::string& dir, int rows, const std::string& password, bool damaged) {
  std::filesystem::create_directories(dir);
  px::NewTableSpec spec = tables::NfeTableSpec();
  spec.password = password;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Create(dir, tables::NfeTableFileName("2013"), spec, &t);
  if (!s.ok()) return s;
  std::mt19937 rng(2013);
  for (int i = 0; i < rows; ++i) {
    const demo::NfeDocument d = demo::MakeDocument(1 + i % 3, 1000 + i, rng, 3000);
    if (damaged && i % 3 == 0) continue;
    const bool lost = damaged && i % 2 == 0;
    auto memo = [&](const std::string& v) { return v.empty() || lost ? px::Value::Null() : px::Value::Bytes(v); };
    px::RecordId id;
    s = t->Insert({px::Value::Int(d.filial), px::Value::Int(d.num_nota), px::Value::Int(d.cod_clifor),
                   px::Value::Int(d.day_number), px::Value::Bytes(d.chave), memo(d.xml_nfe), memo(d.xml_aut_uso),
                   memo(d.xml_cancela)},
                  &id);
    if (!s.ok()) return s;
  }
  return px::Status();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: nfe_tables DIR ROWS [PASSWORD]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int rows = std::atoi(argv[2]);
  const std::string password = argc == 4 ? argv[3] : "";
  for (const auto& [sub, damaged] : {std::pair{"/backup", false}, std::pair{"/base", true}}) {
    const px::Status s = Write(dir + sub, rows, password, damaged);
    if (!s.ok()) {
      std::fprintf(stderr, "nfe_tables: %s\n", s.text().c_str());
      return 1;
    }
  }
  return 0;
}
