// Hook for password-protected tables: transforms file bytes in place. The offset is the file
// offset of data[0]; implementations work on whole aligned pieces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

class BlockCipher {
 public:
  virtual ~BlockCipher() = default;
  virtual void Decrypt(char* data, size_t n, uint64_t file_offset) const = 0;
  virtual void Encrypt(char* data, size_t n, uint64_t file_offset) const = 0;
};

}  // namespace px
