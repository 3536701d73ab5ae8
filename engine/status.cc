/*
 * Builds the engine's error results. EngineMessage maps a numeric code to its fixed English text,
 * and Status::Error makes that text (or a hexadecimal fallback) the first line, then appends
 * context lines through AddContext. text() joins the lines for display. AddContext skips empty
 * lines and any line already held, so lines stay distinct and in the order first added.
 */
#include "engine/status.h"

#include <algorithm>
#include <cstdio>

namespace px {

// Any code missing from the switch yields the empty string, which Error reads as having no text of
// its own.
const char* EngineMessage(uint16_t code) {
  switch (code) {
    case kOk: return "Successful completion.";
    case kRecordNotFound: return "Could not find record.";
    case kFamilyMemberNotFound: return "Could not find family member.";
    case kBlobFileMissing: return "BLOB file is missing.";
    case kHeaderCorrupt: return "Corrupt table/index header.";
    case kFileCorrupt: return "Corrupt file - other than header.";
    case kMemoCorrupt: return "Corrupt Memo/BLOB file.";
    case kIndexCorrupt: return "Corrupt index.";
    case kReadError: return "Read failure.";
    case kWriteError: return "Write failure.";
    case kDirNoAccess: return "Cannot access directory.";
    case kFileNoAccess: return "Cannot access file.";
    case kAccessDisabled: return "Access to table disabled because of previous error.";
    case kNoMemory: return "Insufficient memory for this operation.";
    case kDiskFull: return "Insufficient disk space.";
    case kRecordTooBig: return "Record size is too big for table.";
    case kTableFull: return "Table is full.";
    case kKeyViolation: return "Key violation.";
    case kOutOfRange: return "Number is out of range.";
    case kInvalidParameter: return "Invalid parameter.";
    case kInvalidFileName: return "Invalid file name.";
    case kNoSuchFile: return "File does not exist.";
    case kUnknownTableType: return "Unknown table type.";
    case kInvalidPassword: return "Invalid password given.";
    case kInvalidDirectory: return "Invalid directory.";
    case kNoSuchTable: return "Table does not exist.";
    case kInvalidLanguageDriver: return "Invalid language Driver.";
    case kRecordLocked: return "Record locked by another user.";
    case kTableBusy: return "Table is busy.";
    case kDirectoryBusy: return "Directory is busy.";
    case kLockFailed: return "Record lock failed.";
    case kNeedPassword: return "Insufficient table rights for operation. Password required.";
    case kTableReadOnly: return "Table is read only.";
    case kPermissionDenied: return "Permission denied.";
    case kFileExists: return "File already exists.";
    case kIndexOutOfDate: return "Index is out of date.";
    case kNotSupported: return "Capability not supported.";
    case kBlobModified: return "BLOB has been modified.";
    case kTableExists: return "Table already exists.";
    case kDifferentSortOrder: return "Different sort order.";
    default: return "";
  }
}

Status Status::Error(uint16_t code, std::vector<std::string> context) {
  Status s;
  s.code_ = code;
  const char* text = EngineMessage(code);
  // An empty message selects the fallback: code 0x12, for example, prints as "BDE error $0012",
  // since %.4X pads to four upper-case hex digits.
  if (*text) {
    s.lines_.push_back(text);
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "BDE error $%.4X", code);
    s.lines_.push_back(buf);
  }
  // Context goes through AddContext, so an empty line, a repeat, or a line equal to the message
  // itself is dropped.
  for (auto& line : context) s.AddContext(std::move(line));
  return s;
}

Status& Status::AddContext(std::string line) {
  // The search is linear over all lines held, and the returned reference lets calls be chained.
  if (!line.empty() && std::find(lines_.begin(), lines_.end(), line) == lines_.end())
    lines_.push_back(std::move(line));
  return *this;
}

std::string Status::text() const {
  // Lines are separated by one newline with none at the end; a Status with no lines, such as OK(),
  // gives an empty string.
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  return out;
}

}  // namespace px
