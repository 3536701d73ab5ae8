// Memo texts held by another table, for writes that copy them from its memo file rather than
// from memory: the source table (its lock held for a stretch, so that the origins of its values
// stay good) and the origins of the texts it holds in blocks of its own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/table.h"

namespace testing_support {

using MemoOrigins = std::map<std::string, std::shared_ptr<const px::BlobOrigin>>;

// Creates the table src.db in `dir` holding each of `texts` once, holds its lock for a stretch
// and fills *origins. Fails the test when no text ended up in blocks of its own.
void MakeMemoSource(const std::string& dir, const std::vector<std::string>& texts, std::unique_ptr<px::Table>* source,
                    MemoOrigins* origins);

// The value of a memo field for `memo`: empty is null; copied from `origins` when given and
// it names the text; else the bytes.
px::Value MemoValueOf(const std::string& memo, const MemoOrigins* origins);

}  // namespace testing_support
