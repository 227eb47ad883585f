// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tervane::test {

std::vector<uint8_t> FromHex(const std::string& hex);
std::string ToHex(const uint8_t* bytes, std::size_t size);
inline std::string ToHex(const std::vector<uint8_t>& bytes) {
  return ToHex(bytes.data(), bytes.size());
}

// Deterministic test message: byte i is (i * 31 + 7) mod 256 shifted by seed.
std::vector<uint8_t> Pattern(std::size_t size, uint32_t seed = 0);

}  // namespace tervane::test
