// SPDX-License-Identifier: Apache-2.0
// Zeroing of secrets and message state that the optimiser may not drop,
// even when the memory is never read again.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/bytes.h"

namespace tervane {

// Inline, so that a fixed size becomes a few stores instead of a call (a
// 64-byte digest call made about ten). Runs under 2 KiB go in plain stores:
// a memset of such a size, fixed or only bounded, is expanded to rep stos,
// whose start-up costs more than the stores (the wipes of a short decrypt
// took a tenth of it). Under 128 bytes two overlapping pieces of one size;
// then 16-byte stores and an overlapping last one, the asm in that loop
// keeping it from being turned back into a memset. The empty asm at the end
// takes the pointer and clobbers memory, so the compiler must assume the
// zeroes are observed and cannot drop them.
inline void SecureZero(void* memory, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(memory);
  if (size < 128) {
    ZeroShort(bytes, size);
  } else if (size < 2048) {
    static constexpr unsigned char kZeroes[16] = {};
    for (std::size_t at = 0; at + 16 < size; at += 16) {
      __asm__ __volatile__("" : : "r"(at) : "memory");
      std::memcpy(bytes + at, kZeroes, sizeof kZeroes);
    }
    std::memcpy(bytes + size - 16, kZeroes, sizeof kZeroes);
  } else {
    std::memset(memory, 0, size);
  }
  __asm__ __volatile__("" : : "r"(memory) : "memory");
}

template <typename T>
void SecureZeroObject(T& object) {
  SecureZero(&object, sizeof object);
}

}  // namespace tervane
