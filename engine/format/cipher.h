// Password protection: the 256-byte chunk transform over three fixed substitution tables, the
// password checksum stored in the header, and the ciphers of data blocks and memo files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace px {

// Transforms file bytes in place. `file_offset` is the offset of data[0]; callers pass whole
// 256-byte chunks aligned as the file lays them out.
class BlockCipher {
 public:
  virtual ~BlockCipher() = default;
  virtual void Decrypt(char* data, size_t n, uint64_t file_offset) const = 0;
  virtual void Encrypt(char* data, size_t n, uint64_t file_offset) const = 0;
};

constexpr size_t kCipherChunk = 256;

// One chunk with parameters a, b, c, d.
void EncryptChunk(const uint8_t* in, uint8_t* out, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
void DecryptChunk(const uint8_t* in, uint8_t* out, uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// The 32-bit code stored for a password (0 for the empty password).
uint32_t PasswordChecksum(const std::string& password);

// Data blocks of a .DB or index file: chunk i of block n uses (key0, key1, i, n mod 256).
// The header is not transformed.
class DataBlockCipher : public BlockCipher {
 public:
  DataBlockCipher(uint32_t code, uint32_t header_size, uint32_t block_size)
      : key0_(uint8_t(code)), key1_(uint8_t(code >> 8)), header_size_(header_size), block_size_(block_size) {}
  void Decrypt(char* data, size_t n, uint64_t file_offset) const override;
  void Encrypt(char* data, size_t n, uint64_t file_offset) const override;

 private:
  void Apply(char* data, size_t n, uint64_t file_offset, bool encrypt) const;
  uint8_t key0_, key1_;
  uint32_t header_size_, block_size_;
};

// The whole .MB, header included: every chunk uses (key0, key1, key0 + 1, key1 + 1).
class MemoFileCipher : public BlockCipher {
 public:
  explicit MemoFileCipher(uint32_t code) : key0_(uint8_t(code)), key1_(uint8_t(code >> 8)) {}
  void Decrypt(char* data, size_t n, uint64_t file_offset) const override;
  void Encrypt(char* data, size_t n, uint64_t file_offset) const override;

 private:
  void Apply(char* data, size_t n, bool encrypt) const;
  uint8_t key0_, key1_;
};

}  // namespace px
