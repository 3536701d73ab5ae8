// The rebuild of every real sample table (on copies) with each of five damages: a zeroed middle
// block, a zeroed last block, a cut next link, the .PX deleted, one bad byte in the .MB header.
// Every record outside a destroyed block must come back with its memos, the new family must
// pass the check, and pxlib must read the same rows from it as from the intact table. Prints how
// many tables each damage applied to, and of those how many pxlib read (it reads no encrypted
// table). A dictionary-order table whose chain is broken and whose blocks' links do not give
// their order is refused (its salvaged records cannot be put in its order), and counted apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "engine/check/rebuild.h"
#include "engine/check/verify.h"
#include "engine/format/codepage.h"
#include "engine/format/coding.h"
#include "tests/support/pxlib_writer.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const px::PasswordProvider kPassword = [](int attempt, bool, std::string* p) {
  *p = "123";  // the encrypted samples' password
  return attempt == 0;
};

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> SampleTables() {
  std::vector<std::string> out;
  const fs::path root(SAMPLES_DIR);
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_regular_file() && Upper(e.path().extension().string()) == ".DB" && rel.rfind("expected/", 0) != 0)
      out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Companion(const std::string& dir, const std::string& db, const std::string& ext) {
  const std::string stem = Upper(fs::path(db).stem().string());
  for (const auto& e : fs::directory_iterator(dir))
    if (Upper(e.path().stem().string()) == stem && Upper(e.path().extension().string()) == ext) return e.path().string();
  return "";
}

void Patch(const std::string& path, uint64_t at, const std::string& bytes) {
  std::string s = testing_support::ReadFileBytes(path);
  s.replace(size_t(at), bytes.size(), bytes);
  testing_support::WriteFileBytes(path, s);
}

// The intact table: its chain and each record as the expected files show it.
struct Intact {
  std::vector<uint16_t> chain;
  std::vector<std::pair<uint16_t, std::string>> records;  // block, line; chain order
  uint64_t block_offset(uint16_t n) const { return header.BlockOffset(n); }
  px::FileHeader header;
};

bool ReadIntact(const std::string& dir, const std::string& name, Intact* out, std::string* why) {
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(dir, name, px::OpenMode::kRead, &t, kPassword);
  if (s.ok()) s = t->CheckChain();
  if (!s.ok()) {
    *why = s.text();
    return false;
  }
  out->header = t->header();
  for (uint16_t n = t->header().first_block; n != 0 && t->header().file_blocks > 0;) {
    px::DataBlock b;
    s = t->ReadBlock(n, &b);
    if (!s.ok()) {
      *why = s.text();
      return false;
    }
    out->chain.push_back(n);
    for (int i = 0; i < b.count; ++i)
      out->records.push_back({n, testing_support::ExpectedStyleLine(
                                     *t, std::string(b.record(i, t->header().record_size), t->header().record_size))});
    n = b.next;
  }
  return true;
}

std::vector<std::string> ContentLines(const std::string& path) {
  std::vector<std::string> lines;
  std::unique_ptr<px::Table> t;
  px::Status s = px::Table::Open(fs::path(path).parent_path().string(), fs::path(path).filename().string(),
                                 px::OpenMode::kRead, &t, kPassword);
  if (s.ok())
    s = t->Scan([&](const std::string& raw) {
      lines.push_back(testing_support::ExpectedStyleLine(*t, raw));
      return px::Status::OK();
    });
  if (!s.ok()) return {"error: " + s.text()};
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A damage: false when it does not apply to the table; *lost receives the destroyed block.
struct Damage {
  const char* name;
  std::function<bool(const std::string& dir, const std::string& db, const Intact& in, uint16_t* lost)> apply;
};

const Damage kDamages[] = {
    {"a zeroed middle block",
     [](const std::string&, const std::string& db, const Intact& in, uint16_t* lost) {
       if (in.chain.size() < 3) return false;
       *lost = in.chain[in.chain.size() / 2];
       Patch(db, in.block_offset(*lost), std::string(in.header.block_size(), '\0'));
       return true;
     }},
    {"a zeroed last block",
     [](const std::string&, const std::string& db, const Intact& in, uint16_t* lost) {
       if (in.chain.size() < 2) return false;
       *lost = in.chain.back();
       Patch(db, in.block_offset(*lost), std::string(in.header.block_size(), '\0'));
       return true;
     }},
    {"a cut next link",
     [](const std::string&, const std::string& db, const Intact& in, uint16_t*) {
       if (in.chain.size() < 2) return false;
       Patch(db, in.block_offset(in.chain[(in.chain.size() - 1) / 2]) + px::blk::kNext, std::string(2, '\0'));
       return true;
     }},
    {"the .PX deleted",
     [](const std::string& dir, const std::string& db, const Intact&, uint16_t*) {
       const std::string px = Companion(dir, db, ".PX");
       if (px.empty()) return false;
       fs::remove(px);
       return true;
     }},
    {"one bad .MB header byte",
     [](const std::string& dir, const std::string& db, const Intact&, uint16_t*) {
       const std::string mb = Companion(dir, db, ".MB");
       if (mb.empty() || fs::file_size(mb) == 0) return false;
       // Encrypted memo files carry the byte through the cipher: any change makes it another.
       std::string bytes = testing_support::ReadFileBytes(mb);
       bytes[0] = char(bytes[0] ^ 1);
       testing_support::WriteFileBytes(mb, bytes);
       return true;
     }},
};

TEST(RebuildSamples, EveryDamagedSampleKeepsEverySurvivor) {
#ifdef _WIN32
  // Five damages of each of 89 tables take over ten minutes under Wine, where every file call is
  // slow; the rebuild is the same code on both systems and the Linux suite runs the whole sweep.
  GTEST_SKIP() << "the sweep of the samples runs in the Linux suite (too slow under Wine)";
#endif
  const std::vector<std::string> tables = SampleTables();
  if (tables.empty()) GTEST_SKIP() << "no sample folder";
  std::map<std::string, int> applied, sound, refused, by_pxlib;
  int unreadable = 0;
  for (const std::string& rel : tables) {
    const fs::path sample = fs::path(SAMPLES_DIR) / rel;
    const std::string name = sample.filename().string();
    Intact in;
    std::string why;
    {
      testing_support::TempDir probe;
      testing_support::CopyFamily(sample.parent_path().string(), sample.stem().string(), probe.path());
      // A table that is not whole to begin with has no survivors to count.
      if (!ReadIntact(probe.path(), name, &in, &why)) {
        ++unreadable;
        continue;
      }
    }
    std::vector<std::string> intact_pxlib;
    const bool pxlib_reads = in.header.password_checksum == 0 &&
                             testing_support::ReadWithPxlib(sample.string(), &intact_pxlib).empty() &&
                             intact_pxlib.size() == in.records.size();
    for (const Damage& d : kDamages) {
      SCOPED_TRACE(rel + ", " + d.name);
      testing_support::TempDir dir;
      testing_support::CopyFamily(sample.parent_path().string(), sample.stem().string(), dir.path());
      const std::string db = dir.file(name);
      uint16_t lost = 0;
      if (!d.apply(dir.path(), db, in, &lost)) continue;
      ++applied[d.name];
      const std::string damaged = testing_support::ReadFileBytes(db);
      px::RebuildOptions options;
      options.passwords = kPassword;
      px::RebuildResult r;
      const px::Status s = px::RebuildTable(db, options, &r);
      if (!s.ok()) {
        // Records salvaged off a broken chain whose blocks' links do not give their order are put
        // in key order, which under a dictionary-order language driver this engine cannot
        // establish: that rebuild is refused, changing nothing.
        const px::LanguageDriver* driver = px::FindLanguageDriver(in.header.sort_name);
        if (s.code() == px::kDifferentSortOrder && !(driver && driver->binary_collation) && r.scan.scanned) {
          EXPECT_EQ(testing_support::ReadFileBytes(db), damaged) << "a refused rebuild changed the table";
          ++refused[d.name];
          continue;
        }
        ADD_FAILURE() << s.text();
        continue;
      }
      std::vector<std::string> expected, expected_pxlib;
      for (size_t i = 0; i < in.records.size(); ++i) {
        if (in.records[i].first == lost) continue;
        expected.push_back(in.records[i].second);
        if (pxlib_reads) expected_pxlib.push_back(intact_pxlib[i]);
      }
      std::sort(expected.begin(), expected.end());
      const std::vector<std::string> got = ContentLines(db);
      EXPECT_EQ(got, expected) << "records " << got.size() << " of " << expected.size();
      EXPECT_TRUE(r.lost_memos.empty()) << r.lost_memos.size() << " memos lost, first: "
                                        << (r.lost_memos.empty() ? "" : r.lost_memos[0].why);
      std::vector<px::Finding> findings;
      EXPECT_TRUE(px::VerifyTable(db, kPassword, &findings).ok());
      std::string faults;
      for (const px::Finding& f : findings)
        if (f.severity == px::Severity::kFault) faults += px::FormatFinding(f) + "\n";
      EXPECT_EQ(faults, "");
      bool pxlib_same = true;
      if (pxlib_reads) {
        ++by_pxlib[d.name];
        std::vector<std::string> lines;
        const std::string px = Companion(dir.path(), name, ".PX");
        EXPECT_EQ(testing_support::ReadWithPxlib(db, &lines, px), "");
        std::sort(lines.begin(), lines.end());
        std::sort(expected_pxlib.begin(), expected_pxlib.end());
        EXPECT_EQ(lines, expected_pxlib);
        pxlib_same = lines == expected_pxlib;
      }
      if (got == expected && r.lost_memos.empty() && faults.empty() && pxlib_same) ++sound[d.name];
    }
  }
  std::printf("%zu sample tables (%d not whole to begin with, left out)\n", tables.size(), unreadable);
  for (const Damage& d : kDamages)
    std::printf("%-24s applied to %3d tables, rebuilt whole and sound: %3d (read through pxlib: %3d), refused (dictionary "
                "order, chain broken): %d\n",
                d.name, applied[d.name], sound[d.name], by_pxlib[d.name], refused[d.name]);
}

}  // namespace
