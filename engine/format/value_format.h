// Text forms of field values, as the dump command prints them: dates YYYY-MM-DD, times
// HH:MM:SS.mmm, numbers with %.15g, logical values true/false, text with \\ \t \n \r escaped.
#pragma once

#include <string>

#include "engine/format/field.h"
#include "engine/format/record.h"

namespace px {

// `\` tab newline CR written as \\ \t \n \r.
std::string EscapeText(const std::string& bytes);
std::string FormatDate(int64_t day_number);
std::string FormatTime(int64_t milliseconds);
std::string FormatTimestamp(double milliseconds);
std::string FormatBcd(const std::string& bytes, int decimals);
std::string HexBytes(const std::string& bytes);
// A non-blob value; a blank one gives "\N". Alpha text is escaped as it stands.
std::string FormatScalar(const Field& f, const Value& v);
// 64-bit FNV-1a.
uint64_t Fnv1a64(const std::string& bytes);

}  // namespace px
