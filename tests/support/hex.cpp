// SPDX-License-Identifier: Apache-2.0
#include "support/hex.h"

#include <stdexcept>

namespace tervane::test {

namespace {
// Accepts a hex digit in either case; any other character throws std::invalid_argument.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument("not a hex digit");
}
}  // namespace

std::vector<uint8_t> FromHex(const std::string& hex) {
  // An odd trailing character is ignored: "abc" yields the single byte 0xab.
  std::vector<uint8_t> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(Nibble(hex[2 * i]) << 4 | Nibble(hex[2 * i + 1]));
  }
  return bytes;
}

// Writes the digits in lowercase, high nibble first, so 0x5A becomes "5a".
std::string ToHex(const uint8_t* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::vector<uint8_t> Pattern(std::size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // The cast keeps the low 8 bits: with seed 0, byte 1 is 38 and byte 9 is (279 + 7) mod 256 = 30.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7 + seed);
  return bytes;
}

}  // namespace tervane::test
