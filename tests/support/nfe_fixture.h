// NFe tables for tests: a row type, a writer through our engine with layout variants, and a
// reader that returns the rows of a table by key.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/format/header.h"
#include "repair/repair_run.h"

namespace testing_support {

struct NfeRow {
  std::optional<int> filial, num_nota, cod_clifor;
  std::optional<int> day;  // day number
  std::string chave, xml_nfe, xml_aut, xml_canc;
  std::string extra;  // the value of an extra column, where the layout has one
};

enum class Layout {
  kStandard,         // the eight fields, keyed on the four key fields
  kReordered,        // key first, then the other fields in another order, plus an extra column
  kShortFilial,      // Filial as a 16-bit integer
  kChave44,          // Chave_NFe of 44 bytes
  kFloatFilial,      // Filial as a floating-point number
  kNoXmlAutUso,      // without the XmlAutUso column
  kUnkeyed,          // no primary key
  kLongerKey,        // primary key over the four key fields and Chave_NFe
  kWrongKeyOrder,    // primary key Num_Nota;Filial;...
  kFormattedMemo,    // XmlNFe as a formatted memo, XmlAutUso as a binary blob
};

px::NewTableSpec NfeLayout(Layout layout);
// Creates dir/NFeBase_<year>.DB with the rows (through our engine), in blocks of `block_kib`
// KiB (0: the layout's).
void WriteNfeTable(const std::string& dir, Layout layout, const std::vector<NfeRow>& rows,
                   const std::string& year = "2013", int block_kib = 0);
// Every row of the table in chain order.
std::vector<NfeRow> ReadNfeTable(const std::string& dir, const std::string& year = "2013");

NfeRow Row(int filial, int nota, int clifor, int day, std::string chave, std::string nfe,
           std::string aut = "", std::string canc = "");

// A progress indicator that records what the run did with it.
class RecordingProgress : public repair::BoundedProgress {
 public:
  RecordingProgress() : BoundedProgress("TProgressBar") {}
  int repaints = 0;
  std::vector<int> painted;

 protected:
  void Paint() override {
    ++repaints;
    painted.push_back(Position());
  }
};

class RecordingBox : public repair::MessageBox {
 public:
  void Show(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

}  // namespace testing_support
