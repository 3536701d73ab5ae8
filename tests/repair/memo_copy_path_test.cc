// Which way the run's memo copies go: within one code page a backup memo in blocks of its own is
// copied file to file (counted as a kernel copy) and arrives byte for byte; across code pages
// every memo passes the conversion; a live memo of the same length is compared and kept only
// when it holds the same bytes; where the kernel refuses, and always on Windows, the bytes are
// read and written.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "engine/port/file.h"
#include "repair/repair_run.h"
#include "tables/errors.h"
#include "tables/nfe.h"
#include "tests/support/nfe_fixture.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Layout;
using testing_support::NfeRow;
using testing_support::Row;

const int kDay = 735000;

// Windows copies no byte range between two open files inside the kernel: every copy there is
// read and written, and none is counted.
#ifdef _WIN32
constexpr bool kKernelCopies = false;
#else
constexpr bool kKernelCopies = true;
#endif

// `n` bytes of text in code page 850 with its letters above 0x7F ("ã", "ç", "é"), and where
// the sequence falls in ANSI.
std::string Oem(size_t n, int seed) {
  static const char kUnit[] = "a\xc6\x87\x82o ";
  std::string s = "<x" + std::to_string(seed) + ">";
  while (s.size() < n) s += kUnit;
  s.resize(n);
  return s;
}
std::string OemInAnsi(const std::string& oem) {
  std::string out;
  for (char c : oem) out += c == '\xc6' ? '\xe3' : c == '\x87' ? '\xe7' : c == '\x82' ? '\xe9' : c;
  return out;
}

px::NewTableSpec Spec(uint16_t code_page, int block_kib) {
  px::NewTableSpec spec = testing_support::NfeLayout(Layout::kStandard);
  spec.block_kib = uint8_t(block_kib);
  spec.code_page = code_page;
  if (code_page == 850) {
    spec.sort_name = "intl850";
    spec.sort_order = 0x54;
  }
  return spec;
}

void Create(const std::string& dir, const px::NewTableSpec& spec, const std::vector<NfeRow>& rows) {
  std::unique_ptr<px::Table> t;
  ASSERT_TRUE(px::Table::Create(dir, "NFeBase_2013.DB", spec, &t).ok());
  auto memo = [](const std::string& s) { return s.empty() ? px::Value::Null() : px::Value::Bytes(s); };
  for (const NfeRow& r : rows) {
    px::RecordId id;
    ASSERT_TRUE(t->Insert({px::Value::Int(*r.filial), px::Value::Int(*r.num_nota), px::Value::Int(*r.cod_clifor),
                           px::Value::Int(*r.day), px::Value::Bytes(r.chave), memo(r.xml_nfe), memo(r.xml_aut),
                           memo(r.xml_canc)},
                          &id).ok());
  }
}

struct PathCase {
  const char* name;
  uint16_t live_code_page;
  int block_kib;
  int refused;  // errno the kernel refuses copies with (0: none)
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class RunMemoCopies : public testing::TestWithParam<PathCase> {};

TEST_P(RunMemoCopies, TakeTheirPathAndArriveWhole) {
  const PathCase& c = GetParam();
  testing_support::TempDir backup, base;
  // Memo lengths: small (shared blocks), just past the shared blocks, around the memo file's
  // 4 KiB blocks, large.
  const size_t lengths[] = {700, 2049, 4087, 4088, 8184, 30000};
  std::vector<NfeRow> b, l;
  for (int i = 0; i < 6; ++i) {
    const std::string nfe = Oem(lengths[i], i), aut = Oem(lengths[5 - i], 100 + i);
    b.push_back(Row(1, i, 5, kDay + i, "3513" + std::to_string(i), nfe, aut));
    if (i == 2) l.push_back(Row(1, i, 5, kDay + i, "live", nfe, aut));  // the same bytes already
    if (i == 3) {
      std::string other = nfe;
      other[100] = 'Z';  // the same length, another text
      l.push_back(Row(1, i, 5, kDay + i, "live", other, ""));
    }
  }
  ASSERT_NO_FATAL_FAILURE(Create(backup.path(), Spec(850, c.block_kib), b));
  ASSERT_NO_FATAL_FAILURE(Create(base.path(), Spec(c.live_code_page, c.block_kib), l));
  const bool converted = c.live_code_page != 850;
  // The copies in blocks of their own that the run makes: memos over 2048 bytes, except the two
  // of row 2 that the live row holds already, and XmlNFe of row 3 (its length equals the live
  // one's, so it is compared and written from memory).
  size_t expected = 0;
  for (int i = 0; i < 6; ++i) {
    if (i == 2) continue;
    expected += lengths[i] > 2048 && i != 3;
    expected += lengths[5 - i] > 2048;
  }

  tables::NfeComponents comps;
  testing_support::RecordingProgress progress;
  testing_support::RecordingBox box;
  px::SetKernelCopyRefusedForTesting(c.refused);
  const px::IoCounters before = px::GetIoCounters();
  std::string error;
  try {
    repair::RepairRun(backup.path(), base.path(), "2013", comps.TOrigemBKP, comps.TDestinoRAVELO, progress, box);
  } catch (const std::exception& e) {
    error = tables::ErrorBoxText(e);
  }
  px::SetKernelCopyRefusedForTesting(0);
  ASSERT_EQ(error, "");
  EXPECT_EQ(px::GetIoCounters().kernel_copies - before.kernel_copies, converted || c.refused || !kKernelCopies ? 0u : expected);
  comps.TOrigemBKP.CloseTable();
  comps.TDestinoRAVELO.CloseTable();

  const std::vector<NfeRow> live = testing_support::ReadNfeTable(base.path());
  ASSERT_EQ(live.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const std::string nfe = Oem(lengths[i], i), aut = Oem(lengths[5 - i], 100 + i);
    EXPECT_TRUE(live[size_t(i)].xml_nfe == (converted ? OemInAnsi(nfe) : nfe));
    EXPECT_TRUE(live[size_t(i)].xml_aut == (converted ? OemInAnsi(aut) : aut));
  }
  EXPECT_EQ(testing_support::CheckTableFamily(base.path(), "NFeBase_2013.DB"), "");
}

INSTANTIATE_TEST_SUITE_P(CodePagesAndBlocks, RunMemoCopies,
                         testing::Values(PathCase{"SameCodePage4K", 850, 4, 0}, PathCase{"SameCodePage16K", 850, 16, 0},
                                         PathCase{"KernelRefuses", 850, 4, EXDEV},
                                         PathCase{"OtherCodePage", 1252, 4, 0},
                                         PathCase{"OtherCodePage16K", 1252, 16, 0}),
                         [](const testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

}  // namespace
