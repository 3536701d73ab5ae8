// The NFe table row: its file name, its eight fields, the key list, and the two table
// components (backup copy and live table) with their field objects and data sources, set up as
// the window and the command line both use them.
#pragma once

#include <memory>
#include <string>

#include "engine/format/header.h"
#include "tables/dataset.h"

namespace tables {

inline constexpr const char* kKeyList = "Filial;Num_Nota;Cod_Clifor;Dt_Entrada";
inline constexpr const char* kDefaultYear = "2013";

// "NFeBase_" + year text as typed + ".DB".
std::string NfeTableFileName(const std::string& year);

// The eight field objects of one table component.
struct NfeFields {
  TIntegerField* Filial = nullptr;
  TIntegerField* Num_Nota = nullptr;
  TIntegerField* Cod_Clifor = nullptr;
  TDateField* Dt_Entrada = nullptr;
  TStringField* Chave_NFe = nullptr;
  TMemoField* XmlNFe = nullptr;
  TMemoField* XmlAutUso = nullptr;
  TMemoField* XmlCancelaInutiliza = nullptr;
};

// Declares the eight field objects on `table`, named by the table's name and the field name.
NfeFields DeclareNfeFields(TTable& table);

// The non-visual components of the main window: the source table TOrigemBKP (backup copy),
// the destination TDestinoRAVELO (live table, linked to the source through dsTOrigemBKP on the
// key list), and their data sources.
struct NfeComponents {
  NfeComponents();
  TTable TOrigemBKP{"TOrigemBKP"};
  TTable TDestinoRAVELO{"TDestinoRAVELO"};
  TDataSource dsTOrigemBKP{"dsTOrigemBKP"};
  TDataSource dsTDestinoRAVELO{"dsTDestinoRAVELO"};
  NfeFields origem;
  NfeFields destino;
};

// The layout of a new NFe table (tests and demo data): level 7, keyed on the four key fields,
// memo fields of 250 bytes in the record, language driver ANSII850 (code page 1252).
px::NewTableSpec NfeTableSpec();

}  // namespace tables
