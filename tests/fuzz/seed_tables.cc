/*
 * Builds the engine's own test tables in scratch directories and shapes their files into seed
 * inputs for each fuzz target. Make creates a table from a spec, inserts generated rows, closes
 * the table and reads back its .DB, .MB and .PX bytes; any engine error throws. SeedInputs builds
 * all four tables on every call: keyed without and with a password, unkeyed, and the deep-index
 * one. It then picks the files each target takes.
 */
#include "tests/fuzz/seed_tables.h"

#include <memory>
#include <stdexcept>

#include "engine/table/table.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzzing {

namespace {

constexpr const char* kStem = "SEED";
constexpr int kMemoRows = 24;
constexpr int kDeepRows = 60;
constexpr size_t kHeaderSeedBytes = 4096;  // the headers of our tables are 2 KiB

// Throws instead of returning a status, so a seed that cannot be built stops the caller rather
// than giving a partial table.
void Check(const px::Status& s, const char* what) {
  if (!s.ok()) throw std::runtime_error(std::string(what) + ": " + s.text());
}

// Creates the table, inserts row(0) .. row(rows - 1) and returns the files written.
template <typename RowAt>
FamilyBytes Make(const px::NewTableSpec& spec, int rows, RowAt row) {
  // The directory is local, so it and its files are removed when Make returns; the bytes are read
  // before that.
  ScratchDir dir;
  std::unique_ptr<px::Table> t;
  Check(px::Table::Create(dir.path(), std::string(kStem) + ".DB", spec, &t), "create");
  for (int i = 0; i < rows; ++i) {
    px::RecordId id;
    Check(t->Insert(row(i), &id), "insert");
  }
  // Without this, the files would be read while the table still holds them open.
  t.reset();
  const std::string base = dir.path() + "/" + kStem;
  // ReadWholeFile gives "" for a file that was not written, so such a family carries an empty
  // part.
  return {ReadWholeFile(base + ".DB"), ReadWholeFile(base + ".MB"), ReadWholeFile(base + ".PX")};
}

px::Value Text(std::string s) { return px::Value::Bytes(std::move(s)); }

}  // namespace

FamilyBytes KeyedMemoTable(const std::string& password) {
  using px::FieldType;
  px::NewTableSpec spec;
  spec.table_name = std::string(kStem) + ".DB";
  spec.fields = {px::MakeField("Filial", FieldType::kLong, 4), px::MakeField("Nota", FieldType::kLong, 4),
                 px::MakeField("Chave", FieldType::kAlpha, 20), px::MakeField("Xml", FieldType::kMemo, 40),
                 px::MakeField("Fmt", FieldType::kFormattedMemo, 10), px::MakeField("Bin", FieldType::kBinary, 10),
                 px::MakeField("Dia", FieldType::kDate, 4)};
  // Filial and Nota form the key; Nota is 1000 + i, so no two rows share a key.
  spec.key_fields = 2;
  spec.password = password;
  return Make(spec, kMemoRows, [](int i) -> px::Row {
    // Values held in the leader, sub-allocated, and in blocks of their own.
    const size_t sizes[] = {12, 300, 5000};
    // Fmt is null on every fourth row (i = 0, 4, 8, ...), and Bin is filled with the byte value i,
    // which is zero on row 0.
    return {px::Value::Int(1 + i % 3), px::Value::Int(1000 + i), Text("chave-" + std::to_string(i)),
            Text(std::string(sizes[i % 3], char('a' + i % 26))),
            i % 4 == 0 ? px::Value::Null() : Text(std::string(sizes[(i + 1) % 3], 'f')),
            Text(std::string(sizes[(i + 2) % 3], char(i))), px::Value::Int(735000 + i)};
  });
}

FamilyBytes UnkeyedTable() {
  using px::FieldType;
  px::NewTableSpec spec;
  spec.table_name = std::string(kStem) + ".DB";
  spec.fields = {px::MakeField("Texto", FieldType::kAlpha, 12), px::MakeField("Curto", FieldType::kShort, 2),
                 px::MakeField("Valor", FieldType::kNumber, 8),  px::MakeField("Preco", FieldType::kCurrency, 8),
                 px::MakeField("Dia", FieldType::kDate, 4),      px::MakeField("Sim", FieldType::kLogical, 1),
                 px::MakeField("Hora", FieldType::kTime, 4),     px::MakeField("Quando", FieldType::kTimestamp, 8),
                 px::MakeField("Conta", FieldType::kAutoIncrement, 4), px::MakeField("Nota", FieldType::kMemo, 20)};
  // Odd rows have a null Nota, and even rows grow it by 40 bytes a row, from 10 at row 0 to 890 at
  // row 22; the auto-increment field is always passed null.
  return Make(spec, kMemoRows, [](int i) -> px::Row {
    return {Text("linha " + std::to_string(i)), px::Value::Int(i - 10), px::Value::Float(i * 1.5),
            px::Value::Float(i * 0.25), px::Value::Int(730000 + i), px::Value::Int(i % 2),
            px::Value::Int(i * 1000), px::Value::Float(6.3e13 + i), px::Value::Null(),
            i % 2 ? px::Value::Null() : Text(std::string(size_t(10 + i * 40), 'n'))};
  });
}

int DeepIndexRows() { return kDeepRows; }

std::string DeepIndexKey(int i) {
  // The number keeps keys unique even though the padding letter repeats every 26 rows; row 3 is
  // "key-1003" followed by 90 'd', 98 bytes within the 100-byte Chave field.
  std::string k = "key-" + std::to_string(1000 + i);
  return k + std::string(90, char('a' + i % 26));
}

FamilyBytes DeepIndexTable() {
  using px::FieldType;
  px::NewTableSpec spec;
  spec.table_name = std::string(kStem) + ".DB";
  spec.fields = {px::MakeField("Chave", FieldType::kAlpha, 100), px::MakeField("Numero", FieldType::kLong, 4),
                 px::MakeField("Texto", FieldType::kAlpha, 40)};
  spec.key_fields = 1;
  spec.block_kib = 1;
  return Make(spec, kDeepRows, [](int i) -> px::Row {
    return {Text(DeepIndexKey(i)), px::Value::Int(i), Text("texto " + std::to_string(i))};
  });
}

std::vector<std::string> SeedInputs(const std::string& target) {
  std::vector<std::string> out;
  // All four tables are built on each call, even for a target that takes only part of them;
  // primary_index takes only deep's .PX.
  const FamilyBytes keyed = KeyedMemoTable(""), locked = KeyedMemoTable("123"), unkeyed = UnkeyedTable(),
                    deep = DeepIndexTable();
  if (target == "table_family" || target == "check") {
    // locked uses the password "123", which the check target's provider gives on its first
    // attempt.
    for (const FamilyBytes* f : {&keyed, &locked, &unkeyed, &deep}) out.push_back(JoinParts({f->db, f->mb, f->px}));
  } else if (target == "header") {
    // The password table is left out here, and a missing file gives no seed. Each seed is a zero
    // byte, so there is no extra length, followed by at most 4096 bytes.
    for (const FamilyBytes* f : {&keyed, &unkeyed, &deep})
      for (const std::string* file : {&f->db, &f->px})
        if (!file->empty()) out.push_back(std::string(1, '\0') + file->substr(0, kHeaderSeedBytes));
  } else if (target == "primary_index") {
    out.push_back(deep.px);
  } else if (target == "memo_layout") {
    // Only the two unlocked tables with memo fields give .MB seeds.
    for (const FamilyBytes* f : {&keyed, &unkeyed}) out.push_back(f->mb);
  }
  // An unknown target name gets no seeds, which the replay test's ASSERT_FALSE then reports.
  return out;
}

}  // namespace fuzzing
