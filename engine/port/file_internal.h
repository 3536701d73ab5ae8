// What the two system sides of the file layer (file_posix.cc, file_win32.cc) share with its
// common part (file.cc): the call counters and the test hooks.
#pragma once

#include "engine/port/file.h"

namespace px::file_internal {

void CountRead();
void CountLock();
void CountKernelCopy();
// Notes a call for the benchmark hook (SetIoRecorderForTesting) when it is set.
void Note(IoCall::Op op, const std::string& path, uint64_t offset, uint64_t n, bool exclusive = false,
          const std::string* src_path = nullptr, uint64_t src_offset = 0);
// Counts a write about to be made; false when the test hook's write budget is spent (the write
// must then fail).
bool TakeWrite();
// How many of the n bytes a write at offset may write before the page-cut test hook ends it
// (n when the hook leaves it whole); after a cut every later write fails.
size_t WriteLength(uint64_t offset, size_t n);
// The test hook that makes byte locks fail as on a file system without them.
bool LocksDisabled();
// The test hook that makes syncs return at once.
bool SyncsSkipped();
// The errno with which the test hook refuses in-kernel copies; 0 when it does not.
int KernelCopyRefused();

}  // namespace px::file_internal
