// Fuzzes the count conversion against a model written the slow, obvious
// way: each digit taken modulo 2^32 in 64-bit arithmetic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver.h"

namespace {

int32_t Model(const char* text) {
  const char* p = text;
  while (*p != '\0' && std::strchr(" \t\n\v\f\r", *p) != nullptr) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const uint64_t kModulus = uint64_t{1} << 32;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = (value * 10 + static_cast<uint64_t>(*p - '0')) % kModulus;
  }
  if (negative) value = (kModulus - value) % kModulus;
  const int64_t asSigned =
      value < kModulus / 2
          ? static_cast<int64_t>(value)
          : static_cast<int64_t>(value) - static_cast<int64_t>(kModulus);
  return static_cast<int32_t>(asSigned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A command-line argument ends at its first NUL byte.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (ParseIterationCount(text.c_str()) != Model(text.c_str())) std::abort();
  return 0;
}
