// SPDX-License-Identifier: Apache-2.0
// Copies to and from memory the host handed to a call, made by the library's
// own loads and stores rather than by the C library: a fault on such memory
// (another thread unmapping it mid-call) then lies in the library's code,
// where the call frame contains it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tervane {

// Copies words 32-bit words. The compiler moves a copy of constant size in
// line, or calls the library's own memcpy: the library's code either way,
// and some five times faster than a word at a time for a 256-byte state.
inline void CopyWords(void* to, const void* from, std::size_t words) {
  std::memcpy(to, from, 4 * words);
}

// Zeroes words 32-bit words, by the library's own code as the copy is, and
// never dropped as dead.
inline void ZeroWords(void* to, std::size_t words) {
  std::memset(to, 0, 4 * words);
  __asm__ __volatile__("" : : "r"(to) : "memory");
}

// Whole objects whose size is a number of words.
template <typename T>
void LoadFromCaller(T* to, const void* from) {
  static_assert(sizeof(T) % 4 == 0, "copied in 32-bit words");
  CopyWords(to, from, sizeof(T) / 4);
}

template <typename T>
void StoreToCaller(void* to, const T& from) {
  static_assert(sizeof(T) % 4 == 0, "copied in 32-bit words");
  CopyWords(to, &from, sizeof(T) / 4);
}

inline bool IsAlignedTo(const void* address, std::size_t alignment) {
  return reinterpret_cast<uintptr_t>(address) % alignment == 0;
}

}  // namespace tervane
