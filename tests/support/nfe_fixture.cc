/*
 * Writes and reads NFe tables through the engine for tests: NfeLayout turns the standard spec into
 * one of the layout variants, WriteNfeTable creates the table and inserts NfeRow values by column
 * name, and ReadNfeTable scans them back into NfeRow. Columns a layout lacks are skipped both
 * ways, so a row read from a variant can differ from the one written.
 */
#include "tests/support/nfe_fixture.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/table/table.h"
#include "tables/nfe.h"

namespace testing_support {

namespace {

px::Field F(const char* name, px::FieldType t, int size) { return px::MakeField(name, t, size); }

}  // namespace

NfeRow Row(int filial, int nota, int clifor, int day, std::string chave, std::string nfe, std::string aut,
           std::string canc) {
  NfeRow r;
  r.filial = filial;
  r.num_nota = nota;
  r.cod_clifor = clifor;
  r.day = day;
  r.chave = std::move(chave);
  r.xml_nfe = std::move(nfe);
  r.xml_aut = std::move(aut);
  r.xml_canc = std::move(canc);
  return r;
}

px::NewTableSpec NfeLayout(Layout layout) {
  px::NewTableSpec s = tables::NfeTableSpec();
  // Two-KiB blocks unless WriteNfeTable is given another size.
  s.block_kib = 2;
  auto& f = s.fields;
  // Each case edits fields by position, so it relies on the order of NfeTableSpec: index 0 is
  // Filial, 4 Chave_NFe, 5 XmlNFe and 6 XmlAutUso.
  switch (layout) {
    case Layout::kStandard: break;
    case Layout::kReordered:
      // The first four fields stay in front, Obs is added, and the last four come in another
      // order.
      f = {f[0], f[1], f[2], f[3], f[7], F("Obs", px::FieldType::kAlpha, 20), f[5], f[4], f[6]};
      break;
    case Layout::kShortFilial: f[0] = F("Filial", px::FieldType::kShort, 2); break;
    case Layout::kChave44: f[4] = F("Chave_NFe", px::FieldType::kAlpha, 44); break;
    case Layout::kFloatFilial: f[0] = F("Filial", px::FieldType::kNumber, 8); break;
    case Layout::kNoXmlAutUso: f.erase(f.begin() + 6); break;
    case Layout::kUnkeyed: s.key_fields = 0; break;
    case Layout::kLongerKey: s.key_fields = 5; break;
    case Layout::kWrongKeyOrder: std::swap(f[0], f[1]); break;
    case Layout::kFormattedMemo:
      f[5] = F("XmlNFe", px::FieldType::kFormattedMemo, 250);
      f[6] = F("XmlAutUso", px::FieldType::kBinary, 30);
      break;
  }
  return s;
}

void WriteNfeTable(const std::string& dir, Layout layout, const std::vector<NfeRow>& rows, const std::string& year,
                   int block_kib) {
  std::unique_ptr<px::Table> t;
  px::NewTableSpec spec = NfeLayout(layout);
  if (block_kib > 0) spec.block_kib = uint8_t(block_kib);
  px::Status s = px::Table::Create(dir, tables::NfeTableFileName(year), spec, &t);
  ASSERT_TRUE(s.ok()) << s.text();
  for (const NfeRow& r : rows) {
    px::Row row(t->fields().size());
    auto set = [&](const char* name, px::Value v) {
      int i = t->FieldIndex(name);
      // A name the layout has no column for is ignored, such as XmlAutUso under kNoXmlAutUso or
      // Obs in layouts other than kReordered.
      if (i >= 0) row[size_t(i)] = std::move(v);
    };
    auto opt = [](const std::optional<int>& v) { return v ? px::Value::Int(*v) : px::Value::Null(); };
    // An empty string is written as null, so an empty memo and a missing one end up alike.
    auto text = [](const std::string& v) { return v.empty() ? px::Value::Null() : px::Value::Bytes(v); };
    set("Filial", r.filial ? (layout == Layout::kFloatFilial ? px::Value::Float(*r.filial) : px::Value::Int(*r.filial))
                           : px::Value::Null());
    set("Num_Nota", opt(r.num_nota));
    set("Cod_Clifor", opt(r.cod_clifor));
    set("Dt_Entrada", opt(r.day));
    set("Chave_NFe", text(r.chave));
    set("XmlNFe", text(r.xml_nfe));
    set("XmlAutUso", text(r.xml_aut));
    set("XmlCancelaInutiliza", text(r.xml_canc));
    set("Obs", text(r.extra));
    px::RecordId id;
    s = t->Insert(row, &id);
    // ASSERT returns from this function at the first failed insert, so the rows after it are never
    // written.
    ASSERT_TRUE(s.ok()) << s.text();
  }
}

std::vector<NfeRow> ReadNfeTable(const std::string& dir, const std::string& year) {
  std::vector<NfeRow> out;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, tables::NfeTableFileName(year), px::OpenMode::kRead, &t);
  EXPECT_TRUE(s.ok()) << s.text();
  // A table that cannot be opened marks the test failed and yields no rows.
  if (!s.ok()) return out;
  s = t->Scan([&](const std::string& raw) {
    px::Row row;
    PX_RETURN_IF_ERROR(t->DecodeRow(raw, true, &row));
    auto get = [&](const char* name) -> const px::Value* {
      int i = t->FieldIndex(name);
      return i < 0 ? nullptr : &row[size_t(i)];
    };
    auto opt = [&](const char* name) -> std::optional<int> {
      const px::Value* v = get(name);
      if (!v || v->null) return std::nullopt;
      // kNumber columns, as under kFloatFilial, hold their value in number and are cut to int; the
      // others are read from integer.
      return t->fields()[size_t(t->FieldIndex(name))].type == px::FieldType::kNumber ? int(v->number) : int(v->integer);
    };
    auto text = [&](const char* name) { const px::Value* v = get(name); return v ? v->bytes : std::string(); };
    NfeRow r;
    r.filial = opt("Filial");
    r.num_nota = opt("Num_Nota");
    r.cod_clifor = opt("Cod_Clifor");
    r.day = opt("Dt_Entrada");
    r.chave = text("Chave_NFe");
    r.xml_nfe = text("XmlNFe");
    r.xml_aut = text("XmlAutUso");
    r.xml_canc = text("XmlCancelaInutiliza");
    r.extra = text("Obs");
    out.push_back(std::move(r));
    return px::Status::OK();
  });
  // A scan that stops on an error still returns the rows decoded before it.
  EXPECT_TRUE(s.ok()) << s.text();
  return out;
}

}  // namespace testing_support
