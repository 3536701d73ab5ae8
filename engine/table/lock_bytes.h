// The bytes of a table file that our processes lock. They lie far beyond any data a table file
// can hold (block numbers are 16-bit), so a lock never stands in the way of a reader of the data.
#pragma once

#include <cstdint>

namespace px::lockbyte {

// Held shared by every open table object; exclusively by none (a table held so is busy).
constexpr uint64_t kOpen = uint64_t(1) << 40;
// The table lock: shared for a read operation, exclusive for a write operation.
constexpr uint64_t kTable = kOpen + 1;
// Record locks: one byte per record, chosen by a hash of its key (or place).
constexpr uint64_t kRecordBase = kOpen + 16;
constexpr uint64_t kRecordSpan = uint64_t(1) << 36;

}  // namespace px::lockbyte
