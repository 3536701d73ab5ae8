// Realistic NF-e documents for demo tables and benchmarks: access keys with their check digit,
// the invoice XML (with Portuguese accents, as UTF-8 bytes), its authorisation and, for some,
// a cancellation event.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace demo {

struct NfeDocument {
  int32_t filial = 1;
  int32_t num_nota = 0;
  int32_t cod_clifor = 0;
  int64_t day_number = 0;  // 1 = 1 January 0001
  std::string chave;       // 44 digits
  std::string xml_nfe;
  std::string xml_aut_uso;
  std::string xml_cancela;  // empty for most
};

// The document of invoice `number` of branch `filial`; `xml_bytes` is the approximate size of
// the invoice XML (the item list grows to reach it).
NfeDocument MakeDocument(int32_t filial, int32_t number, std::mt19937& rng, size_t xml_bytes = 6000);

// Modulo-11 check digit of the first 43 digits of an access key.
char AccessKeyCheckDigit(const std::string& first43);

}  // namespace demo
