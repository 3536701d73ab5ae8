/*
 * Sets up the NFe table's field objects, its two linked table components and the layout for
 * creating a new table. DeclareNfeFields adds the eight field objects to a table component. The
 * NfeComponents constructor gives both tables the same directory and file, then links the
 * destination to the source through dsTOrigemBKP on the four key fields. It then declares the
 * fields on each table. NfeTableSpec describes the same eight columns for px::Table::Create.
 */
#include "tables/nfe.h"

namespace tables {

namespace {
// The directory both table components are given in the constructor, until another is set on them.
constexpr const char* kDesignBackupDir = "E:\\ravelo\\BrisAlto\\bkp\\bkp_BrisAlto\\BkpRavelo_Bris Alto14032013";
}

// The year is used as given, with no check: an empty year gives "NFeBase_.DB".
std::string NfeTableFileName(const std::string& year) { return "NFeBase_" + year + ".DB"; }

NfeFields DeclareNfeFields(TTable& t) {
  // Component names join the table's name and the field name, so "TOrigemBKP" and "Filial" give
  // "TOrigemBKPFilial", and the two tables' field objects never share a name.
  const std::string& n = t.Name();
  NfeFields f;
  f.Filial = t.AddField<TIntegerField>(n + "Filial", "Filial");
  f.Num_Nota = t.AddField<TIntegerField>(n + "Num_Nota", "Num_Nota");
  f.Cod_Clifor = t.AddField<TIntegerField>(n + "Cod_Clifor", "Cod_Clifor");
  f.Dt_Entrada = t.AddField<TDateField>(n + "Dt_Entrada", "Dt_Entrada");
  f.Chave_NFe = t.AddField<TStringField>(n + "Chave_NFe", "Chave_NFe", 50);
  f.XmlNFe = t.AddField<TMemoField>(n + "XmlNFe", "XmlNFe", 240);
  f.XmlAutUso = t.AddField<TMemoField>(n + "XmlAutUso", "XmlAutUso", 240);
  f.XmlCancelaInutiliza = t.AddField<TMemoField>(n + "XmlCancelaInutiliza", "XmlCancelaInutiliza", 240);
  return f;
}

NfeComponents::NfeComponents() {
  TOrigemBKP.SetDatabaseName(kDesignBackupDir);
  TOrigemBKP.SetTableName(NfeTableFileName(kDefaultYear));
  TDestinoRAVELO.SetDatabaseName(kDesignBackupDir);
  TDestinoRAVELO.SetTableName(NfeTableFileName(kDefaultYear));
  // Both calls name the same four key fields, so the destination's index and its link to the
  // source's current row use one key.
  TDestinoRAVELO.SetIndexFieldNames(kKeyList);
  TDestinoRAVELO.SetMasterFields(kKeyList);
  dsTOrigemBKP.SetDataSet(&TOrigemBKP);
  dsTDestinoRAVELO.SetDataSet(&TDestinoRAVELO);
  TDestinoRAVELO.SetMasterSource(&dsTOrigemBKP);
  origem = DeclareNfeFields(TOrigemBKP);
  destino = DeclareNfeFields(TDestinoRAVELO);
}

px::NewTableSpec NfeTableSpec() {
  auto f = px::MakeField;
  px::NewTableSpec s;
  s.fields = {f("Filial", px::FieldType::kLong, 4),      f("Num_Nota", px::FieldType::kLong, 4),
              f("Cod_Clifor", px::FieldType::kLong, 4),  f("Dt_Entrada", px::FieldType::kDate, 4),
              f("Chave_NFe", px::FieldType::kAlpha, 50), f("XmlNFe", px::FieldType::kMemo, 250),
              f("XmlAutUso", px::FieldType::kMemo, 250), f("XmlCancelaInutiliza", px::FieldType::kMemo, 250)};
  // The first four entries of s.fields form the key, the same four fields as kKeyList.
  s.key_fields = 4;
  s.block_kib = 4;
  s.sort_name = "ANSII850";
  s.sort_order = 0x11;
  // The same code page as kAnsiCodePage, so TableToTable hands text between these tables and the
  // application back unchanged.
  s.code_page = 1252;
  return s;
}

}  // namespace tables
