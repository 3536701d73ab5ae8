// corrigexml-cli rebuild: salvages a damaged table family into a sound one and says what it
// recovered, what it lost and where the original went. Exit 0 when nothing was lost, 2 when
// something was, 1 when the table could not be rebuilt. A stop request (Ctrl+C, SIGTERM, SIGHUP,
// a closed console) waits for the rebuild's end: it builds in a folder of its own and then swaps
// the families, and a stop in that swap would leave the base folder without a whole table.
#include <cstdio>
#include <string>

#include "cli/usage.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/passwords.h"
#include "engine/check/rebuild.h"
#include "engine/check/structure_borrow.h"
#include "engine/port/file.h"
#include "engine/table/table_salvage.h"

namespace cli {

namespace {

void PrintLoss(const px::RebuildResult& r, const char* what, const px::SalvageLoss& l) {
  std::printf("lost %s: %s", what, l.place.Text().c_str());
  if (!l.key.empty()) std::printf(", key %s", r.KeyText(l.key).c_str());
  std::printf(": %s\n", l.why.c_str());
}

}  // namespace

int RebuildCommand(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  if (!ParseOrExplain("rebuild", args, &parsed)) return 1;
  px::RebuildOptions options;
  const std::string table = parsed.operands[0];
  options.into_dir = parsed.Value("--into");
  options.passwords = MakePasswordProvider(parsed.Value("--password-file"));
  const std::string structure_from = parsed.Value("--structure-from");
  InstallStopRequests("Stop requested: the rebuild is finished first.\n");
  px::RebuildResult r;
  px::Status s;
  bool borrowed = false;
  if (structure_from.empty()) {
    s = px::RebuildTable(table, options, &r);
  } else {
    // A damaged header is read with the backup's structure, once what survives agrees with it.
    px::StructureComparison c;
    s = px::RebuildWithStructureFrom(table, structure_from, options, &c, &r);
    borrowed = !c.header_reads;
    if (s.ok()) {
      std::printf("%s\n", c.header_reads ? "The table's header reads and describes the same table as the backup's."
                                          : "The table's header does not read; the structure comes from the backup's header.");
      for (const std::string& a : c.agreements) std::printf("agrees: %s\n", a.c_str());
    }
  }
  if (StopRequested()) StopHandled();
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.text().c_str());
    // The backup copy of the same table has a header that describes this one's blocks.
    if (structure_from.empty() && s.code() == px::kHeaderCorrupt)
      std::fprintf(stderr, "A header that does not read is taken from the backup copy's with: corrigexml-cli rebuild "
                           "--structure-from BACKUP.DB %s\n",
                   table.c_str());
    return 1;
  }
  const px::SalvageScan& scan = r.scan;
  if (!r.memo_header_damage.empty())
    std::printf("The memo file's header did not read (%s): each memo was read through its record and its own "
                "allocation header, and the new memo file has a header of its own.\n",
                r.memo_header_damage.c_str());
  if (!scan.chain_trusted) std::printf("The block chain was not trusted: %s.\n", scan.chain_problem.c_str());
  if (scan.scanned) std::printf("Every block of the file was searched for records (%u blocks).\n", scan.blocks_in_file);
  for (const px::SalvageLoss& l : scan.lost_blocks) PrintLoss(r, "block", l);
  for (const px::SalvageLoss& l : scan.lost_records) PrintLoss(r, "record", l);
  for (const px::SalvageLoss& l : r.unwritable) PrintLoss(r, "record", l);
  for (const px::SalvageLoss& l : r.lost_memos) PrintLoss(r, "memo", l);
  for (const px::KeyConflict& c : scan.conflicts)
    std::printf("key %s held by two different records: kept %s, left out %s (%s)\n", r.KeyText(c.key).c_str(),
                c.kept.Text().c_str(), c.dropped.Text().c_str(), c.why.c_str());
  for (const std::string& n : scan.notes) std::printf("note: %s\n", n.c_str());
  for (const std::string& n : r.indexes_rebuilt) std::printf("index rebuilt: %s\n", n.c_str());
  for (const std::string& n : r.indexes_left_out) std::printf("index left out: %s\n", n.c_str());
  for (const std::string& n : r.files_copied) std::printf("copied unchanged: %s\n", n.c_str());
  // A borrowed header counts nothing of this file's own.
  if (borrowed)
    std::printf("Records recovered: %llu\n", static_cast<unsigned long long>(r.records_recovered));
  else
    std::printf("Records recovered: %llu (the damaged header counted %u)\n",
                static_cast<unsigned long long>(r.records_recovered), scan.header_records);
  if (scan.reached_twice > 0)
    std::printf("Records found twice, kept once: %llu\n", static_cast<unsigned long long>(scan.reached_twice));
  std::printf("Memos recovered: %llu\n", static_cast<unsigned long long>(r.memos_recovered));
  // A destroyed block's records cannot be counted from the block itself: the lines above say what
  // the index still tells of each.
  std::printf("Records lost: %zu single records, and those of %zu destroyed blocks; memos lost: %zu; key "
              "conflicts: %zu\n",
              scan.lost_records.size() + r.unwritable.size(), scan.lost_blocks.size(), r.lost_memos.size(),
              scan.conflicts.size());
  std::printf("Rebuilt table: %s (passes check)\n", r.table_path.c_str());
  if (!r.original_folder.empty())
    std::printf("The original family, byte for byte as it was: %s\n", r.original_folder.c_str());
  else
    std::printf("The original family was not changed.\n");
  std::fflush(stdout);
  return r.lost() ? 2 : 0;
}

}  // namespace cli
