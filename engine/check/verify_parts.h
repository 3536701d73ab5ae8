// The parts of the structure check (verify.cc: header, chain, free list, counters, keys;
// verify_index.cc: the primary and secondary indexes; verify_memo.cc: blobs and the
// memo file) and what they share.
#pragma once

#include <string>
#include <vector>

#include "engine/check/verify.h"
#include "engine/store/primary_index.h"
#include "engine/table/table.h"

namespace px {
namespace verify {

// "1 record", "3 records": a count with its noun in the number the count asks for.
inline std::string CountOf(uint64_t n, const char* one, const char* many = nullptr) {
  return std::to_string(n) + " " + (n == 1 ? std::string(one) : many ? std::string(many) : std::string(one) + "s");
}

// Where findings go. Kinds that can repeat for every record (keys out of order, bad pointers)
// are reported up to a limit each, then counted in one closing line.
class Findings {
 public:
  explicit Findings(std::vector<Finding>* out) : out_(out) {}
  void Fault(const std::string& file, const std::string& place, const std::string& text) {
    Add(Severity::kFault, file, place, text);
  }
  void Warning(const std::string& file, const std::string& place, const std::string& text) {
    Add(Severity::kWarning, file, place, text);
  }
  void OutOfDate(const std::string& file, const std::string& place, const std::string& text) {
    Add(Severity::kOutOfDate, file, place, text);
  }
  void Add(Severity s, const std::string& file, const std::string& place, const std::string& text) {
    out_->push_back(Finding{s, file, place, text});
  }
  // As Add, for a kind of finding named `kind`: the first kLimit are listed.
  void Repeated(const std::string& kind, Severity s, const std::string& file, const std::string& place,
                const std::string& text);
  // Closes the repeated kinds: "... and N more" for each that went past the limit.
  void CloseRepeated();

  static constexpr int kLimit = 20;

 private:
  struct Kind {
    std::string name, file;
    Severity severity;
    int seen = 0;
  };
  std::vector<Finding>* out_;
  std::vector<Kind> kinds_;
};

// What the chain walk saw, for the checks that follow.
struct ChainFacts {
  bool sound = false;              // the chain could be followed to its end
  std::vector<uint16_t> blocks;    // in chain order
  std::vector<LeafInfo> leaves;    // blocks holding records, with counts and first keys
  uint64_t records = 0;
  std::vector<uint16_t> lost;      // blocks neither the chain nor the free list reaches, holding
                                   // records the chain lacks
};

// The message of a failure without the lines that name the table or file (a finding names its
// file itself).
std::string Describe(const Status& s);
std::string BlockPlace(uint16_t block);
std::string RecordPlace(uint16_t block, int index);

// The file's length against what header `h` counts (the header size and file_blocks blocks).
// `short_by_blocks` is the severity of a file that lacks whole blocks the header counts (a piece
// of the last block missing is how the original engine's DOS versions end files: a warning).
void CheckFileLength(const std::string& path, const FileHeader& h, Findings* out, Severity short_by_blocks);

// The companion of the table with extension `ext` (upper case, e.g. "PX"), "" when none.
std::string Companion(const Table& t, const std::string& ext);

void CheckPrimaryIndex(Table& t, const ChainFacts& chain, Findings* out);
void CheckSecondaryIndexes(Table& t, const ChainFacts& chain, Findings* out);
void CheckBlobs(Table& t, const ChainFacts& chain, Findings* out);

}  // namespace verify
}  // namespace px
