// The NF-e access key (chave de acesso): 44 digits, laid out as
//   cUF(2) AAMM(4) CNPJ(14) mod(2) serie(3) nNF(9) tpEmis(1) cNF(8) cDV(1)
// where cUF is the emitter's state (IBGE code), AAMM the year and month of issue, nNF the
// invoice number and cDV a check digit over the other 43 (modulo 11, weights 2 to 9 from the
// right, repeating; a remainder of 0 or 1 gives 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nfe {

inline constexpr size_t kAccessKeyDigits = 44;

// The check digit ('0'..'9') of the 43 digits before it.
char AccessKeyCheckDigit(std::string_view first43);

// The fields a well-shaped key encodes.
struct AccessKeyParts {
  int state = 0;        // cUF
  int year = 0;         // 2000 + AA
  int month = 0;        // MM
  std::string cnpj;     // 14 digits
  int model = 0;        // 55 for the NF-e, 65 for the NFC-e
  int series = 0;
  int64_t number = 0;   // nNF
};

// What is wrong with the shape of `key` ("" when it has 44 digits, a state code of Brazil, a
// month from 01 to 12 and a holding check digit). `parts` is filled whenever it has 44 digits.
std::string AccessKeyProblem(std::string_view key, AccessKeyParts* parts = nullptr);

// True when `key` is 44 digits whose last is the check digit of the others.
bool AccessKeyCheckDigitHolds(std::string_view key);

}  // namespace nfe
