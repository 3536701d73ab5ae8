// Where a table component's cursor stands after DeleteRow, and what its row operations do when
// another writer has deleted, moved or re-keyed the current row since it was read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "engine/table/table.h"
#include "tables/dataset.h"
#include "tables/errors.h"
#include "tests/support/messages.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Message;

// Grp, Id and a pad of 150 bytes: six records to a 1 KiB block, so that a few rows make a chain
// of several blocks.
void CreateTable(const std::string& dir, bool keyed, std::unique_ptr<px::Table>* t) {
  px::NewTableSpec spec;
  spec.fields = {px::MakeField("Grp", px::FieldType::kLong, 4), px::MakeField("Id", px::FieldType::kLong, 4),
                 px::MakeField("Pad", px::FieldType::kAlpha, 150)};
  spec.key_fields = keyed ? 2 : 0;
  spec.block_kib = 1;
  px::Status s = px::Table::Create(dir, "t.db", spec, t);
  ASSERT_TRUE(s.ok()) << s.text();
}

// The place of the record with this Id, by a walk of the chain.
px::RecordId Find(px::Table& t, int id) {
  px::RecordId at;
  bool found = false;
  EXPECT_TRUE(t.First(&at, &found).ok());
  while (found) {
    std::string raw;
    px::Row row;
    EXPECT_TRUE(t.ReadRecord(at, &raw).ok());
    EXPECT_TRUE(t.DecodeRow(raw, false, &row).ok());
    if (row[1].integer == id) return at;
    EXPECT_TRUE(t.Next(&at, &found).ok());
  }
  ADD_FAILURE() << "no record " << id;
  return at;
}

void Remove(px::Table& t, int id) {
  px::Status s = t.Delete(Find(t, id));
  ASSERT_TRUE(s.ok()) << s.text();
}

// Id -> Pad of every record.
std::map<int, std::string> Contents(const std::string& dir) {
  std::map<int, std::string> out;
  std::unique_ptr<px::Table> t;
  EXPECT_TRUE(px::Table::Open(dir, "t.db", px::OpenMode::kRead, &t).ok());
  if (!t) return out;
  EXPECT_TRUE(t->Scan([&](const std::string& raw) {
                 px::Row row;
                 PX_RETURN_IF_ERROR(t->DecodeRow(raw, false, &row));
                 out[int(row[1].integer)] = row[2].bytes;
                 return px::Status::OK();
               }).ok());
  return out;
}

// A component over t.db, optionally linked to a master holding the one Grp value 1.
struct Component {
  explicit Component(const std::string& dir, bool ranged = false) {
    id = table.AddField<tables::TIntegerField>("TId", "Id");
    pad = table.AddField<tables::TStringField>("TPad", "Pad", 150);
    table.SetDatabaseName(dir);
    table.SetTableName("t.db");
    if (ranged) {
      std::unique_ptr<px::Table> m;
      px::NewTableSpec ms;
      ms.fields = {px::MakeField("Grp", px::FieldType::kLong, 4)};
      EXPECT_TRUE(px::Table::Create(master_dir.path(), "m.db", ms, &m).ok());
      px::RecordId at;
      EXPECT_TRUE(m->Insert({px::Value::Int(1)}, &at).ok());
      master.SetDatabaseName(master_dir.path());
      master.SetTableName("m.db");
      master.OpenTable();
      table.SetIndexFieldNames("Grp");
      table.SetMasterFields("Grp");
      table.SetMasterSource(&ds);
    }
    table.OpenTable();
  }
  void GoTo(int wanted) {
    for (table.GoToFirstRow(); !table.AtEnd() && id->IntegerValue() != wanted;) table.GoToNextRow();
    ASSERT_EQ(id->IntegerValue(), wanted);
  }
  // The Ids from the current row to the end of the view.
  std::vector<int> Rest() {
    std::vector<int> out;
    if (!table.HasRow()) return out;
    out.push_back(id->IntegerValue());
    for (table.GoToNextRow(); !table.AtEnd(); table.GoToNextRow()) out.push_back(id->IntegerValue());
    return out;
  }
  testing_support::TempDir master_dir;
  tables::TTable master{"M"};
  tables::TDataSource ds{"dsM", &master};
  tables::TTable table{"T"};
  tables::TIntegerField* id;
  tables::TStringField* pad;
};

TEST(DeleteRow, StandsOnTheRowThatFollowed) {
  struct Case {
    const char* what;
    bool keyed;
    int rows;                  // Ids 1..rows, six to a block
    std::vector<int> removed;  // deleted beforehand through the engine
    int second_group_from;     // Ids from here on have Grp 2 (0: none)
    bool ranged;               // the view is the link range Grp = 1
    int deleted;
    int expect;                // the row stood on afterwards (0: none)
  } cases[] = {
      {"alone in a middle block", true, 18, {8, 9, 10, 11, 12}, 0, false, 7, 13},
      {"inside a block", true, 18, {}, 0, false, 3, 4},
      {"last of a block", true, 18, {}, 0, false, 6, 7},
      {"first row", true, 18, {}, 0, false, 1, 2},
      {"last row: the new last row", true, 18, {}, 0, false, 18, 17},
      {"last row, alone in its block", true, 19, {}, 0, false, 19, 18},
      {"only row", true, 1, {}, 0, false, 1, 0},
      {"alone in a middle block, in a range", true, 18, {8, 9, 10, 11, 12}, 14, true, 7, 13},
      {"last of a range, alone in its block", true, 18, {8, 9, 10, 11, 12}, 13, true, 7, 6},
      {"last of a range ending inside a block", true, 18, {}, 10, true, 9, 8},
      {"only row of a range", true, 18, {}, 2, true, 1, 0},
      {"unkeyed, alone in a middle block", false, 18, {8, 9, 10, 11, 12}, 0, false, 7, 13},
      {"unkeyed, inside a block", false, 18, {}, 0, false, 3, 4},
      {"unkeyed, last row", false, 18, {}, 0, false, 18, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    std::vector<int> view;  // the Ids the view holds after the delete
    {
      std::unique_ptr<px::Table> t;
      CreateTable(dir.path(), c.keyed, &t);
      for (int k = 1; k <= c.rows; ++k) {
        const int grp = c.second_group_from && k >= c.second_group_from ? 2 : 1;
        px::RecordId at;
        ASSERT_TRUE(t->Insert({px::Value::Int(grp), px::Value::Int(k), px::Value::Bytes("x")}, &at).ok());
        const bool removed = std::count(c.removed.begin(), c.removed.end(), k) > 0;
        if (!removed && k != c.deleted && (!c.ranged || grp == 1)) view.push_back(k);
      }
      for (int k : c.removed) Remove(*t, k);
    }
    Component comp(dir.path(), c.ranged);
    comp.GoTo(c.deleted);
    ASSERT_EQ(Message([&] { comp.table.DeleteRow(); }), "");
    EXPECT_EQ(comp.table.HasRow(), c.expect != 0);
    if (c.expect) {
      EXPECT_EQ(comp.id->IntegerValue(), c.expect);
    }
    std::vector<int> rest;
    for (int k : view)
      if (c.expect && k >= c.expect) rest.push_back(k);
    EXPECT_EQ(comp.Rest(), rest) << "the rows from there to the end of the view";
  }
}

TEST(RowGoneOrMoved, NeverTakesTheRecordInItsPlace) {
  // Ids 10, 20, ..., 180; the cursor stands on 70 when another writer of the table acts.
  enum class When { kBeforeStartEdit, kAfterStartEdit };
  enum class Op { kEdit, kDelete, kNext, kPrior, kCancel };
  const std::function<void(px::Table&)> remove70 = [](px::Table& t) { Remove(t, 70); };
  const std::function<void(px::Table&)> rekey70 = [](px::Table& t) {
    px::RecordId at;
    ASSERT_TRUE(t.Update(Find(t, 70), {px::Value::Int(1), px::Value::Int(75), px::Value::Bytes("x")}, &at).ok());
  };
  // Nine records just before 70 split its block: 70 moves to another place.
  const std::function<void(px::Table&)> move70 = [](px::Table& t) {
    for (int k = 61; k <= 69; ++k) {
      px::RecordId at;
      ASSERT_TRUE(t.Insert({px::Value::Int(1), px::Value::Int(k), px::Value::Bytes("x")}, &at).ok());
    }
  };
  struct Case {
    const char* what;
    std::function<void(px::Table&)> other;
    When when;
    Op op;
    const char* error;  // the start of the failure's message ("" for none)
    int current;        // the row stood on afterwards
    int edited;         // the row whose Pad the edit reached (0: none)
  } cases[] = {
      {"edit of a deleted row", remove70, When::kBeforeStartEdit, Op::kEdit, "Could not find record.\nTable: ", 70, 0},
      {"edit of a re-keyed row", rekey70, When::kBeforeStartEdit, Op::kEdit, "Could not find record.\nTable: ", 70, 0},
      {"row deleted while edited", remove70, When::kAfterStartEdit, Op::kEdit, "Could not find record.\nTable: ", 70, 0},
      {"edit of a moved row", move70, When::kBeforeStartEdit, Op::kEdit, "", 70, 70},
      {"row moved while edited", move70, When::kAfterStartEdit, Op::kEdit, "", 70, 70},
      {"delete of a deleted row", remove70, When::kBeforeStartEdit, Op::kDelete, "Could not find record.\nTable: ", 70, 0},
      {"delete of a moved row", move70, When::kBeforeStartEdit, Op::kDelete, "", 80, 0},
      {"next after the row was deleted", remove70, When::kBeforeStartEdit, Op::kNext, "", 80, 0},
      {"next after the row moved", move70, When::kBeforeStartEdit, Op::kNext, "", 80, 0},
      {"prior after the row was deleted", remove70, When::kBeforeStartEdit, Op::kPrior, "", 60, 0},
      {"prior after the row moved", move70, When::kBeforeStartEdit, Op::kPrior, "", 69, 0},
      {"cancel after the row was deleted", remove70, When::kAfterStartEdit, Op::kCancel, "", 80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempDir dir;
    {
      std::unique_ptr<px::Table> t;
      CreateTable(dir.path(), true, &t);
      for (int k = 10; k <= 180; k += 10) {
        px::RecordId at;
        ASSERT_TRUE(t->Insert({px::Value::Int(1), px::Value::Int(k), px::Value::Bytes("x")}, &at).ok());
      }
    }
    Component comp(dir.path(), true);  // linked, as the live table of a run is
    comp.GoTo(70);
    std::unique_ptr<px::Table> other;
    ASSERT_TRUE(px::Table::Open(dir.path(), "t.db", px::OpenMode::kWrite, &other).ok());
    if (c.when == When::kBeforeStartEdit) c.other(*other);
    const std::string error = Message([&] {
      switch (c.op) {
        case Op::kEdit:
          comp.table.StartEdit();
          if (c.when == When::kAfterStartEdit) c.other(*other);
          comp.pad->SetTextValue(u"edited");
          comp.table.PostRow();
          break;
        case Op::kDelete: comp.table.DeleteRow(); break;
        case Op::kNext: comp.table.GoToNextRow(); break;
        case Op::kPrior: comp.table.GoToPriorRow(); break;
        case Op::kCancel:
          comp.table.StartEdit();
          c.other(*other);
          comp.table.CancelRow();
          break;
      }
    });
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    if (*c.error) {
      EXPECT_NE(error.find("t.db"), std::string::npos) << "names the table: " << error;
    }
    EXPECT_EQ(comp.id->IntegerValue(), c.current);
    std::set<int> edited;
    for (const auto& [k, pad] : Contents(dir.path()))
      if (pad == "edited") edited.insert(k);
    EXPECT_EQ(edited, c.edited ? std::set<int>{c.edited} : std::set<int>{});
  }
}

}  // namespace
