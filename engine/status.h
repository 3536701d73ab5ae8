// Engine results: a numeric code in the original engine's numbering and the text lines that
// describe the failure (the message first, then context such as the table or file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace px {

// Codes: high byte is the category, low byte the error within it.
enum ErrorCode : uint16_t {
  kOk = 0x0000,
  kRecordNotFound = 0x2206,
  kFamilyMemberNotFound = 0x2209,
  kBlobFileMissing = 0x220A,
  kHeaderCorrupt = 0x2301,
  kFileCorrupt = 0x2302,
  kMemoCorrupt = 0x2303,
  kIndexCorrupt = 0x2305,
  kReadError = 0x2401,
  kWriteError = 0x2402,
  kDirNoAccess = 0x2403,
  kFileNoAccess = 0x2405,
  kAccessDisabled = 0x2406,
  kNoMemory = 0x2501,
  kDiskFull = 0x2503,
  kRecordTooBig = 0x2505,
  kTableFull = 0x2507,
  kKeyViolation = 0x2601,
  kOutOfRange = 0x2701,
  kInvalidParameter = 0x2702,
  kInvalidFileName = 0x2703,
  kNoSuchFile = 0x2704,
  kUnknownTableType = 0x2707,
  kInvalidPassword = 0x271F,
  kInvalidDirectory = 0x2722,
  kNoSuchTable = 0x2728,
  kInvalidLanguageDriver = 0x273B,
  kRecordLocked = 0x2801,
  kTableBusy = 0x2803,
  kDirectoryBusy = 0x2804,
  kNeedPassword = 0x2902,
  kLockFailed = 0x2812,
  kTableReadOnly = 0x2A0B,
  kPermissionDenied = 0x2B05,
  kFileExists = 0x2B23,
  kIndexOutOfDate = 0x2F02,
  kNotSupported = 0x3001,
  kBlobModified = 0x3302,
  kTableExists = 0x3304,
  kDifferentSortOrder = 0x3401,
};

// The engine's own English text for a code, or "" when it has none.
const char* EngineMessage(uint16_t code);

class Status {
 public:
  Status() = default;
  static Status OK() { return Status(); }
  // The first line is the engine's text for `code` (or "BDE error $XXXX" when it has none);
  // `context` lines follow.
  static Status Error(uint16_t code, std::vector<std::string> context = {});

  bool ok() const { return code_ == kOk; }
  uint16_t code() const { return code_; }
  const std::vector<std::string>& lines() const { return lines_; }
  // All distinct lines, one per line.
  std::string text() const;
  Status& AddContext(std::string line);

 private:
  uint16_t code_ = kOk;
  std::vector<std::string> lines_;
};

#define PX_RETURN_IF_ERROR(expr)        \
  do {                                  \
    ::px::Status px_status_ = (expr);   \
    if (!px_status_.ok()) return px_status_; \
  } while (0)

}  // namespace px
