// SPDX-License-Identifier: Apache-2.0
// Digests as lowercase hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/wipe.h"

namespace tervane {

namespace hex_detail {

// Sixteen bytes at once in a generic vector: SSE2 on x86-64, plain integer
// code on a target without a vector unit. Either way the digits come from
// arithmetic on the nibbles: a formatting call branches on every byte, and
// a digit table would be indexed by it, and a digest of a secret must not
// show through its formatting.
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using SignedBytes16 = int8_t __attribute__((vector_size(16)));
using Words2 = uint64_t __attribute__((vector_size(16)));

// Turns sixteen nibble values into their digits. A comparison of vectors
// gives a mask of all ones where it holds: one instruction, no branch.
// Where the nibble is 10 to 15 it adds the gap between '9' + 1 and 'a'.
// By reference: a target without SSE passes no vector by value.
inline void NibblesToDigits(Bytes16& nibbles) {
  constexpr uint8_t kLetterGap = 'a' - '9' - 1;
  const auto letters =
      __builtin_convertvector(__builtin_convertvector(nibbles, SignedBytes16) > 9, Bytes16);
  nibbles += '0' + (letters & kLetterGap);
}

// The 32 digits of 16 bytes.
inline void HexOf16(const uint8_t* bytes, char* text) {
  // In two 8-byte halves: a digest just stored in 8-byte words (SHA-512)
  // is then forwarded from the store queue, where one 16-byte load would
  // wait for the stores to reach the cache.
  uint64_t firstHalf, secondHalf;
  std::memcpy(&firstHalf, bytes, 8);
  std::memcpy(&secondHalf, bytes + 8, 8);
  const auto value = reinterpret_cast<Bytes16>(Words2{firstHalf, secondHalf});
  const Bytes16 high = value >> 4;
  const Bytes16 low = value & 15;
  Bytes16 first =
      __builtin_shufflevector(high, low, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  Bytes16 second = __builtin_shufflevector(high, low, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29,
                                           14, 30, 15, 31);
  NibblesToDigits(first);
  NibblesToDigits(second);
  std::memcpy(text, &first, sizeof first);
  std::memcpy(text + 16, &second, sizeof second);
}

}  // namespace hex_detail

// Writes the 2 * count lowercase hex digits of bytes (each byte's high
// nibble first) and a NUL at text: 2 * count + 1 bytes, nothing past them.
// No branch and no memory address depends on the bytes' values. Inline, so
// that a digest's constant size unrolls it into a few vector steps.
inline void WriteHexText(const uint8_t* bytes, std::size_t count, char* text) {
  if (count >= 16) {
    std::size_t done = 0;
    for (; done + 16 <= count; done += 16) hex_detail::HexOf16(bytes + done, text + 2 * done);
    // The last bytes with the 16 before them: the overlap is written twice
    // with the same digits, and nothing lands past the text.
    if (done < count) hex_detail::HexOf16(bytes + count - 16, text + 2 * (count - 16));
  } else if (count > 0) {
    uint8_t padded[16] = {};
    char digits[32];
    std::memcpy(padded, bytes, count);
    hex_detail::HexOf16(padded, digits);
    std::memcpy(text, digits, 2 * count);
    SecureZeroObject(padded);
    SecureZeroObject(digits);
  }
  text[2 * count] = '\0';
}

}  // namespace tervane
