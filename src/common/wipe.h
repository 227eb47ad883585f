// SPDX-License-Identifier: Apache-2.0
// Zeroing of secrets and message state that the optimiser may not drop,
// even when the memory is never read again.
#pragma once

#include <cstddef>
#include <cstring>

namespace tervane {

// Inline, so that a small fixed size becomes a few stores instead of a call
// (a 64-byte digest call made about ten). The empty asm takes the pointer
// and clobbers memory, so the compiler must assume the zeroes are observed
// and cannot elide the memset.
inline void SecureZero(void* memory, std::size_t size) {
  std::memset(memory, 0, size);
  __asm__ __volatile__("" : : "r"(memory) : "memory");
}

template <typename T>
void SecureZeroObject(T& object) {
  SecureZero(&object, sizeof object);
}

}  // namespace tervane
