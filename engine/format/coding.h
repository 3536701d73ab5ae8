// Byte encoding helpers. Headers and block headers are little-endian; record values use the
// sortable big-endian form (sign bit flipped) so that an unsigned byte comparison orders them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace px {

inline uint16_t GetU16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t GetU32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline int16_t GetS16(const void* p) { return int16_t(GetU16(p)); }
inline void PutU16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void PutU32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}

inline bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Sortable integer of `width` bytes (1, 2 or 4). All-zero bytes mean blank; the caller checks.
inline int64_t DecodeSortableInt(const void* p, int width) {
  const auto* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | b[i];
  const uint64_t bias = uint64_t(1) << (8 * width - 1);
  return int64_t(v) - int64_t(bias);
}
inline void EncodeSortableInt(void* p, int width, int64_t value) {
  auto* b = static_cast<uint8_t*>(p);
  const uint64_t bias = uint64_t(1) << (8 * width - 1);
  uint64_t v = uint64_t(value) + bias;
  for (int i = width - 1; i >= 0; --i) {
    b[i] = uint8_t(v);
    v >>= 8;
  }
}

// Sortable double: positive values get the sign bit set, negative ones have every bit inverted.
inline double DecodeSortableDouble(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  if (v & 0x8000000000000000ull)
    v &= ~0x8000000000000000ull;
  else
    v = ~v;
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
inline void EncodeSortableDouble(void* p, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  if (v & 0x8000000000000000ull)
    v = ~v;
  else
    v |= 0x8000000000000000ull;
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 7; i >= 0; --i) {
    b[i] = uint8_t(v);
    v >>= 8;
  }
}

}  // namespace px
