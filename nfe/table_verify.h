// The XML check of every row of an NFe table, read along the block chain without writing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/status.h"
#include "engine/table/table.h"
#include "nfe/row_check.h"

namespace nfe {

struct VerifiedRow {
  int64_t number = 0;   // 1 for the first row in chain order
  std::string key;      // the key fields as px::KeyText gives them ("" for an unkeyed table)
  std::string chave;
  RowVerdict verdict;
};

struct VerifyCounts {
  int64_t rows = 0;
  int64_t documents = 0;
  std::array<int64_t, kProblemKinds> rows_with{};  // rows with at least one finding of each kind
  int64_t count(Problem p) const { return rows_with[size_t(p)]; }
  // Rows that name another invoice, hold a malformed document or a bad key.
  bool faults() const;
  void Add(const RowVerdict& v);
};

// Calls `each` for every row of dir/name (in chain order) with its verdict and counts them.
px::Status VerifyTable(const std::string& dir, const std::string& name, const px::PasswordProvider& passwords,
                       const std::function<void(const VerifiedRow&)>& each, VerifyCounts* counts);

// The summary lines of the counts ("Rows whose XML names another invoice: 3", ...), one per
// kind of finding with rows; "" when no row has a finding.
std::string CountsText(const VerifyCounts& counts);

}  // namespace nfe
