// A write cut short at a page boundary, as Linux leaves the last write of a process killed in
// it: at every page boundary of every write of a sequence of inserts (into the middle of full
// blocks, so that records move), updates and deletes, in blocks of 4, 8, 16 and 32 KiB (each
// straddles a page behind the 2 KiB header). After each cut our next open puts the torn range
// back: the table holds the rows as before or after the operation cut, each once and whole,
// pxlib reads as many (or the one the header does not count yet), through the .PX too unless the
// cut left the .PX one write out of step with the header (check: out of date), and the rest of
// the sequence then leaves what it leaves uninterrupted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "engine/check/rebuild.h"
#include "engine/check/verify.h"
#include "engine/port/file.h"
#include "engine/port/write_guard.h"
#include "engine/table/table.h"
#include "tests/support/pxlib_fixtures.h"
#include "tests/support/pxlib_writer.h"
#include "tests/support/table_check.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using px::Value;
// Key -> version of the row (0 as inserted, 1 once updated).
using Rows = std::map<int, int>;

constexpr int kPerBlock = 5;

px::NewTableSpec Spec(int block_kib) {
  px::NewTableSpec s;
  s.block_kib = uint8_t(block_kib);
  s.key_fields = 1;
  const int record = (block_kib * 1024 - 6) / kPerBlock;
  s.fields = {px::MakeField("Id", px::FieldType::kLong, 4), px::MakeField("Xml", px::FieldType::kMemo, 20)};
  int left = record - 4 - 20;
  for (int i = 0; left > 0; ++i) {
    const int n = std::min(left, 255);
    s.fields.push_back(px::MakeField("P" + std::to_string(i), px::FieldType::kAlpha, n));
    left -= n;
  }
  return s;
}

// Every field says which row and which version it is; the memo goes inline or into the .MB.
px::Row RowOf(const px::NewTableSpec& s, int key, int version) {
  const std::string tag = (version ? "u" : "k") + std::to_string(key);
  px::Row r{Value::Int(key), Value::Bytes(std::string(size_t(key % 3 == 0 ? 60 : 5), char('a' + (key + version) % 26)))};
  for (size_t i = 2; i < s.fields.size(); ++i) {
    std::string v = tag;
    while (v.size() < size_t(s.fields[i].size)) v += "-" + tag;
    r.push_back(Value::Bytes(v.substr(0, size_t(s.fields[i].size))));
  }
  return r;
}

struct Op {
  enum Kind { kInsert, kUpdate, kDelete } kind;
  int key;
};

// The rows the sequence starts from, and the sequence: inserts between them (into full blocks),
// updates (memo and every field), deletes.
const std::vector<int> kStart = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
const std::vector<Op> kOps = {{Op::kInsert, 15}, {Op::kUpdate, 40}, {Op::kInsert, 35}, {Op::kDelete, 20},
                              {Op::kInsert, 5},  {Op::kUpdate, 15}, {Op::kInsert, 95}, {Op::kDelete, 90},
                              {Op::kUpdate, 120}, {Op::kInsert, 65}};

// Applies `op` when the rows still call for it (a repeat after a stop does nothing twice).
px::Status Apply(px::Table& t, const px::NewTableSpec& s, const Op& op, Rows* rows) {
  px::RecordId id;
  bool found = false;
  PX_RETURN_IF_ERROR(t.SeekKey({Value::Int(op.key)}, &id, &found));
  switch (op.kind) {
    case Op::kInsert:
      if (!found) PX_RETURN_IF_ERROR(t.Insert(RowOf(s, op.key, 0), &id));
      (*rows)[op.key] = 0;
      break;
    case Op::kUpdate: {
      if (!found) return px::Status::Error(px::kRecordNotFound);
      px::RecordId moved;
      PX_RETURN_IF_ERROR(t.Update(id, RowOf(s, op.key, 1), &moved));
      (*rows)[op.key] = 1;
      break;
    }
    case Op::kDelete:
      if (found) PX_RETURN_IF_ERROR(t.Delete(id));
      rows->erase(op.key);
      break;
  }
  return px::Status::OK();
}

// The rows of dir/t.db as our engine reads them; *error says what is missing, doubled or wrong.
Rows RowsOf(const std::string& dir, const px::NewTableSpec& s, std::string* error) {
  Rows rows;
  std::unique_ptr<px::Table> t;
  px::Status st = px::Table::Open(dir, "t.db", px::OpenMode::kRead, &t);
  if (st.ok())
    st = t->Scan([&](const std::string& raw) {
      px::Row r;
      PX_RETURN_IF_ERROR(t->DecodeRow(raw, true, &r));
      const int key = int(r[0].integer);
      int version = -1;
      for (int v : {0, 1}) {
        const px::Row want = RowOf(s, key, v);
        bool same = true;
        for (size_t i = 1; i < want.size(); ++i) same = same && r[i].bytes == want[i].bytes;
        if (same) version = v;
      }
      if (version < 0) *error += "row " + std::to_string(key) + " holds values never written; ";
      if (!rows.emplace(key, version).second) *error += "row " + std::to_string(key) + " twice; ";
      return px::Status::OK();
    });
  if (!st.ok()) *error += st.text();
  return rows;
}

std::string Text(const Rows& rows) {
  std::string out;
  for (const auto& [k, v] : rows) out += std::to_string(k) + (v ? "u " : " ");
  return out;
}

class TornWrites : public testing::TestWithParam<int> {};

TEST_P(TornWrites, EveryPageBoundaryOfEveryWriteIsUndoneByTheNextOpen) {
  const px::NewTableSpec spec = Spec(GetParam());
  testing_support::TempDir start;
  Rows start_rows;
  {
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(start.path(), "t.db", spec, &t).ok());
    for (int k : kStart) ASSERT_TRUE(Apply(*t, spec, {Op::kInsert, k}, &start_rows).ok());
  }
  // The sequence without a stop.
  Rows final_rows = start_rows;
  std::vector<std::string> final_lines;
  {
    testing_support::TempDir dir;
    testing_support::CopyFamily(start.path(), "t", dir.path());
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    for (const Op& op : kOps) ASSERT_TRUE(Apply(*t, spec, op, &final_rows).ok());
    t.reset();
    final_lines = testing_support::TableContentLines(dir.path(), "t.db");
  }
  int cuts = 0;
  bool reached_end = false;
  for (long w = 0; !reached_end && w < 20000; ++w) {
    for (int boundary = 1;; ++boundary) {
      testing_support::TempDir dir;
      testing_support::CopyFamily(start.path(), "t", dir.path());
      Rows committed = start_rows;
      size_t failed = kOps.size();
      {
        std::unique_ptr<px::Table> t;
        ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok());
        px::SetPageCutForTesting(w, boundary);
        for (size_t i = 0; i < kOps.size() && failed == kOps.size(); ++i) {
          Rows next = committed;
          if (Apply(*t, spec, kOps[i], &next).ok())
            committed = next;
          else
            failed = i;
        }
        // The object goes as a killed process would: nothing more reaches the files.
        t.reset();
      }
      const px::PageCutState state = px::GetPageCutStateForTesting();
      px::SetPageCutForTesting(-1, 1);
      px::SetWriteBudgetForTesting(-1);
      if (state == px::PageCutState::kWaiting) reached_end = true;
      if (state != px::PageCutState::kCut) break;
      ASSERT_NE(failed, kOps.size());
      ++cuts;
      const std::string at = "write " + std::to_string(w) + " cut at its page boundary " + std::to_string(boundary);
      Rows with = committed;
      Rows scratch = committed;
      {
        // What the operation cut short would have left.
        const Op& op = kOps[failed];
        if (op.kind == Op::kDelete) with.erase(op.key);
        else with[op.key] = op.kind == Op::kUpdate ? 1 : 0;
      }
      std::string error;
      const Rows got = RowsOf(dir.path(), spec, &error);
      ASSERT_EQ(error, "") << at;
      ASSERT_TRUE(got == committed || got == with) << at << ": " << Text(got) << "; before: " << Text(committed);
      EXPECT_FALSE(px::FileExists(px::WriteGuard::PathFor(dir.file("t.db")))) << at;
      EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db", /*after_stop=*/true), "") << at;
      if (testing_support::kPxlibBuilt) {
        // pxlib reads as many records as the .DB header counts, which may be one short of the
        // chain (the change cut off is counted after its record is written, uncounted before
        // it is removed). Through the .PX it reads them too, or refuses a .PX one write out
        // of step with the header: the two files cannot change their counts in one write, and
        // a split's old block, which can be cut, is written in between. Check calls that out of
        // date, and the rest of the sequence sets it right.
        std::vector<std::string> lines;
        EXPECT_EQ(testing_support::ReadWithPxlib(dir.file("t.db"), &lines), "") << at;
        EXPECT_TRUE(lines.size() == got.size() || lines.size() + 1 == got.size()) << at;
        std::string warnings;
        const std::string e = testing_support::ReadWithPxlib(dir.file("t.db"), &lines, dir.file("t.PX"), &warnings);
        if (e.empty()) {
          EXPECT_TRUE(lines.size() == got.size() || lines.size() + 1 == got.size()) << at;
        } else {
          std::vector<px::Finding> found;
          ASSERT_TRUE(px::VerifyTable(dir.file("t.db"), nullptr, &found).ok()) << at;
          EXPECT_EQ(px::VerdictOf(found), px::Verdict::kOutOfDate) << at << ": pxlib says " << e;
        }
      }
      // The rest of the sequence, from the operation cut, leaves what it leaves without a stop.
      {
        std::unique_ptr<px::Table> t;
        ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &t).ok()) << at;
        for (size_t i = failed; i < kOps.size(); ++i) {
          px::Status s = Apply(*t, spec, kOps[i], &scratch);
          ASSERT_TRUE(s.ok()) << at << ": op " << i << ": " << s.text();
        }
      }
      EXPECT_EQ(RowsOf(dir.path(), spec, &error), final_rows) << at;
      EXPECT_EQ(error, "") << at;
      EXPECT_EQ(testing_support::TableContentLines(dir.path(), "t.db"), final_lines) << at;
      // (Memo space the stop left that nothing points to stays until a rebuild.)
      EXPECT_EQ(testing_support::CheckTableFamily(dir.path(), "t.db", /*after_stop=*/true), "") << at;
      if (testing::Test::HasFailure()) return;
    }
  }
  EXPECT_TRUE(reached_end);
  testing::Test::RecordProperty("cuts", cuts);
  EXPECT_GT(cuts, 8);
}

// The files of the family in `from`, each as it is there and as it is in `dir`; "" when all match.
std::string FamilyDiffers(const std::string& from, const std::string& dir) {
  std::string out;
  for (const auto& e : std::filesystem::directory_iterator(from)) {
    const std::string name = e.path().filename().string();
    if (testing_support::ReadFileBytes(e.path().string()) != testing_support::ReadFileBytes(dir + "/" + name))
      out += name + " differs; ";
  }
  return out;
}

// The family of `start` copied into `dir`, and kOps applied to it with its w-th write cut at a
// page boundary: *cut when that write was cut and left its guard file; *reached_end when the ops
// made fewer writes than that.
void CutAtWrite(const std::string& start, const px::NewTableSpec& spec, long w, const std::string& dir, bool* cut,
                bool* reached_end) {
  testing_support::CopyFamily(start, "t", dir);
  {
    Rows rows;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(dir, "t.db", px::OpenMode::kWrite, &t).ok());
    px::SetPageCutForTesting(w, 1);
    for (const Op& op : kOps)
      if (!Apply(*t, spec, op, &rows).ok()) break;
  }
  const px::PageCutState state = px::GetPageCutStateForTesting();
  px::SetPageCutForTesting(-1, 1);
  px::SetWriteBudgetForTesting(-1);
  if (state == px::PageCutState::kWaiting) *reached_end = true;
  *cut = state == px::PageCutState::kCut && px::FileExists(px::WriteGuard::PathFor(dir + "/t.db"));
}

// A guard left by a stop whose table was then put back from an older copy, or written on by
// someone else: the range holds neither the pre-image nor a torn prefix of the write, so the next
// open must leave the table as it finds it and drop the guard.
TEST(TornWriteGuard, ATableReplacedAfterTheStopIsLeftAsItIs) {
  const px::NewTableSpec spec = Spec(4);
  testing_support::TempDir start, done;
  {
    Rows rows;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(start.path(), "t.db", spec, &t).ok());
    for (int k : kStart) ASSERT_TRUE(Apply(*t, spec, {Op::kInsert, k}, &rows).ok());
  }
  {
    testing_support::CopyFamily(start.path(), "t", done.path());
    Rows rows;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Open(done.path(), "t.db", px::OpenMode::kWrite, &t).ok());
    for (const Op& op : kOps) ASSERT_TRUE(Apply(*t, spec, op, &rows).ok());
  }
  struct Case {
    const char* what;
    std::string copy;
  };
  const Case cases[] = {{"the copy taken before the run", start.path()},
                        {"the table as a later run left it", done.path()}};
  for (const Case& c : cases) {
    int guarded = 0;
    bool reached_end = false;
    for (long w = 0; !reached_end && w < 20000; ++w) {
      testing_support::TempDir dir;
      bool cut = false;
      ASSERT_NO_FATAL_FAILURE(CutAtWrite(start.path(), spec, w, dir.path(), &cut, &reached_end));
      const std::string guard = px::WriteGuard::PathFor(dir.file("t.db"));
      if (!cut) continue;
      ++guarded;
      const std::string at = std::string(c.what) + ", write " + std::to_string(w) + " cut";
      // The operator puts the family's files back; the guard is none of them and stays.
      testing_support::CopyFamily(c.copy, "t", dir.path());
      {
        std::unique_ptr<px::Table> t;
        ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kRead, &t).ok()) << at;
      }
      EXPECT_EQ(FamilyDiffers(c.copy, dir.path()), "") << at;
      EXPECT_FALSE(px::FileExists(guard)) << at;
      if (testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(reached_end) << c.what;
    EXPECT_GT(guarded, 3) << c.what;
  }
}

// Every file of `dir` by name, as bytes.
std::map<std::string, std::string> FilesIn(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = testing_support::ReadFileBytes(e.path().string());
  return out;
}

// The check's findings one a line; those on the guard file apart in *guard.
std::string CheckListing(const std::string& dir, std::string* guard, px::Verdict* verdict) {
  std::vector<px::Finding> found;
  px::Status s = px::VerifyTable(dir + "/t.db", nullptr, &found);
  if (!s.ok()) return "could not check: " + s.text();
  std::string out;
  for (const px::Finding& f : found) (f.file == "t.db.guard" ? *guard : out) += px::FormatFinding(f) + "\n";
  *verdict = px::VerdictOf(found);
  return out;
}

#ifndef _WIN32
// Runs `body` in a child process without root rights (file modes do not bind root).
int RunUnprivileged(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}
#endif

// A table whose guard file holds a write a stop tore: the check writes nothing (it needs no
// write access at all) and reads the bytes the guard would put back in their place, so that it
// finds what it finds in the table our next open leaves, and names the guard file as out of
// date. The next open that can write puts them back; the check then has no guard to name.
TEST(TornWriteGuard, TheCheckReadsATornWriteUndoneWithoutWriting) {
  const px::NewTableSpec spec = Spec(4);
  testing_support::TempDir start;
  {
    Rows rows;
    std::unique_ptr<px::Table> t;
    ASSERT_TRUE(px::Table::Create(start.path(), "t.db", spec, &t).ok());
    for (int k : kStart) ASSERT_TRUE(Apply(*t, spec, {Op::kInsert, k}, &rows).ok());
  }
  int torn = 0;
  bool reached_end = false;
  for (long w = 0; !reached_end && w < 20000; ++w) {
    testing_support::TempDir dir;
    bool cut = false;
    ASSERT_NO_FATAL_FAILURE(CutAtWrite(start.path(), spec, w, dir.path(), &cut, &reached_end));
    const std::string guard = px::WriteGuard::PathFor(dir.file("t.db"));
    if (!cut) continue;
    const std::string at = "write " + std::to_string(w) + " cut";
    const auto stopped = FilesIn(dir.path());
    // What the check must find: the findings on the table as our next open leaves it.
    testing_support::TempDir mended;
    for (const auto& [name, bytes] : stopped) testing_support::WriteFileBytes(mended.file(name), bytes);
    {
      std::unique_ptr<px::Table> t;
      ASSERT_TRUE(px::Table::Open(mended.path(), "t.db", px::OpenMode::kWrite, &t).ok()) << at;
    }
    ASSERT_FALSE(px::FileExists(px::WriteGuard::PathFor(mended.file("t.db")))) << at;
    std::string no_guard;
    px::Verdict mended_verdict = px::Verdict::kSound;
    const std::string want = CheckListing(mended.path(), &no_guard, &mended_verdict);
    ASSERT_NE(mended_verdict, px::Verdict::kDamaged) << at << "\n" << want;
    auto family = stopped;
    family.erase("t.db.guard");
    const bool to_undo = FilesIn(mended.path()) != family;  // the next open put bytes back
    if (to_undo) ++torn;

    std::string guard_lines;
    px::Verdict verdict = px::Verdict::kSound;
    EXPECT_EQ(CheckListing(dir.path(), &guard_lines, &verdict), want) << at;
    EXPECT_TRUE(FilesIn(dir.path()) == stopped) << at << ": the check wrote";
    if (to_undo) {
      EXPECT_EQ(verdict, px::Verdict::kOutOfDate) << at;
      EXPECT_EQ(guard_lines.rfind("out of date: t.db.guard: ", 0), 0u) << at << ": " << guard_lines;
    } else {
      EXPECT_EQ(verdict, mended_verdict) << at;
      EXPECT_EQ(guard_lines.rfind("warning: t.db.guard: ", 0), 0u) << at << ": " << guard_lines;
    }
#ifndef _WIN32
    // The same where the folder and the files cannot be written.
    for (const auto& [name, bytes] : stopped) chmod(dir.file(name).c_str(), 0444);
    chmod(dir.path().c_str(), 0555);
    const std::string want_guard = guard_lines;
    const int rc = RunUnprivileged([&] {
      std::string g;
      px::Verdict v = px::Verdict::kSound;
      if (CheckListing(dir.path(), &g, &v) != want) return 1;
      return g == want_guard && v == verdict ? 0 : 2;
    });
    chmod(dir.path().c_str(), 0755);
    for (const auto& [name, bytes] : stopped) chmod(dir.file(name).c_str(), 0644);
    EXPECT_EQ(rc, 0) << at << " (read-only folder)";
    EXPECT_TRUE(FilesIn(dir.path()) == stopped) << at << ": the check wrote";
#endif
    // A rebuild reads the table as the check does. Into a folder of its own: the rows the next
    // open leaves, no side file, the original as it was. In place: the guard goes with the
    // original into its folder, and none is left beside the new family.
    {
      testing_support::TempDir into, here;
      for (const auto& [name, bytes] : stopped) testing_support::WriteFileBytes(here.file(name), bytes);
      px::RebuildOptions options;
      options.into_dir = into.path();
      px::RebuildResult r;
      px::Status s = px::RebuildTable(here.file("t.db"), options, &r);
      ASSERT_TRUE(s.ok()) << at << ": " << s.text();
      EXPECT_EQ(testing_support::TableContentLines(into.path(), "t.db"),
                testing_support::TableContentLines(mended.path(), "t.db")) << at;
      EXPECT_FALSE(px::FileExists(px::WriteGuard::PathFor(into.file("t.db")))) << at;
      EXPECT_TRUE(FilesIn(here.path()) == stopped) << at << ": rebuild --into wrote the original";
      px::RebuildResult in_place;
      s = px::RebuildTable(here.file("t.db"), px::RebuildOptions(), &in_place);
      ASSERT_TRUE(s.ok()) << at << ": " << s.text();
      EXPECT_EQ(testing_support::TableContentLines(here.path(), "t.db"),
                testing_support::TableContentLines(mended.path(), "t.db")) << at;
      EXPECT_FALSE(px::FileExists(px::WriteGuard::PathFor(here.file("t.db")))) << at << ": the guard stayed beside the new family";
      EXPECT_TRUE(px::FileExists(px::WriteGuard::PathFor(in_place.original_folder + "/t.db"))) << at;
    }
    // The next open that can write puts the bytes back and removes the guard.
    {
      std::unique_ptr<px::Table> t;
      ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kRead, &t).ok()) << at;
    }
    EXPECT_TRUE(FilesIn(dir.path()) == FilesIn(mended.path())) << at << ": the next open left another table";
    guard_lines.clear();
    EXPECT_EQ(CheckListing(dir.path(), &guard_lines, &verdict), want) << at;
    EXPECT_EQ(guard_lines, "") << at;
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(reached_end);
  EXPECT_GT(torn, 2);
}

#ifdef _WIN32
// Every file call under Wine is slow: the Windows suite takes the 4 KiB blocks.
INSTANTIATE_TEST_SUITE_P(BlockKiB, TornWrites, testing::Values(4));
#else
INSTANTIATE_TEST_SUITE_P(BlockKiB, TornWrites, testing::Values(4, 8, 16, 32));
#endif

}  // namespace
