// PlatformConverter on iconv (the C library's converters), for POSIX systems.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/port/codepage_platform.h"

namespace px {

PlatformConverter::~PlatformConverter() {
  if (handle_) iconv_close(static_cast<iconv_t>(handle_));
}

Status PlatformConverter::Open(const std::string& from, const std::string& to) {
  if (handle_) iconv_close(static_cast<iconv_t>(handle_));
  handle_ = nullptr;
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == iconv_t(-1))
    return Status::Error(kInvalidLanguageDriver,
                         {"No conversion from " + from + " to " + to + " is available."});
  handle_ = cd;
  unit_ = from.rfind("UTF-16", 0) == 0 ? 2 : from == "UTF-8" ? 0 : 1;
  replacement_ = "?";
  iconv_t q = iconv_open(to.c_str(), "ASCII");
  if (q != iconv_t(-1)) {
    char in = '?';
    char out[8];
    char* ip = &in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    if (iconv(q, &ip, &il, &op, &ol) != size_t(-1)) replacement_.assign(out, size_t(op - out));
    iconv_close(q);
  }
  return Status::OK();
}

std::string PlatformConverter::Convert(const std::string& in) const {
  iconv_t cd = static_cast<iconv_t>(handle_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  while (src_left > 0) {
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (r != size_t(-1)) break;
    if (errno == E2BIG) {
      size_t used = size_t(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
      continue;
    }
    // A character without a counterpart (or an invalid sequence): write '?' and skip it.
    if (dst_left < replacement_.size()) {
      size_t used = size_t(dst - out.data());
      out.resize(out.size() * 2 + replacement_.size());
      dst = out.data() + used;
      dst_left = out.size() - used;
    }
    std::memcpy(dst, replacement_.data(), replacement_.size());
    dst += replacement_.size();
    dst_left -= replacement_.size();
    size_t skip = 1;
    if (unit_ == 2) {
      uint16_t u = uint16_t(uint8_t(src[0]) | (src_left > 1 ? uint8_t(src[1]) << 8 : 0));
      skip = (u >= 0xD800 && u < 0xDC00) ? 4 : 2;
    } else if (unit_ == 0) {
      while (skip < src_left && (uint8_t(src[skip]) & 0xC0) == 0x80) ++skip;
    }
    if (skip > src_left) skip = src_left;
    src += skip;
    src_left -= skip;
  }
  // A stateful converter holds a character back until it knows what follows (CP1255 waits for
  // a combining point): the flush writes it, and fails, unlike a call with input, when the
  // room is short or the target lacks that character. Either is seen to, not passed over.
  for (;;) {
    if (iconv(cd, nullptr, nullptr, &dst, &dst_left) != size_t(-1)) break;
    const size_t used = size_t(dst - out.data());
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
    } else {
      out.resize(std::max(out.size(), used + replacement_.size()));
      std::memcpy(out.data() + used, replacement_.data(), replacement_.size());
      dst = out.data() + used + replacement_.size();
      dst_left = out.size() - (used + replacement_.size());
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      break;
    }
    dst = out.data() + used;
    dst_left = out.size() - used;
  }
  out.resize(size_t(dst - out.data()));
  return out;
}

}  // namespace px
