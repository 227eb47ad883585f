// SPDX-License-Identifier: Apache-2.0
// Copies to and from memory the host handed to a call, made by the library's
// own loads and stores rather than by the C library: a fault on such memory
// (another thread unmapping it mid-call) then lies in the library's code,
// where the call frame contains it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

// Copies words 32-bit words. The empty asm on each word keeps the compiler
// from turning the loop into a call of memcpy.
inline void CopyWords(void* to, const void* from, std::size_t words) {
  auto* destination = static_cast<unsigned char*>(to);
  const auto* source = static_cast<const unsigned char*>(from);
  for (std::size_t i = 0; i < words; ++i) {
    uint32_t word;
    __builtin_memcpy(&word, source + 4 * i, sizeof word);
    __asm__("" : "+r"(word));
    __builtin_memcpy(destination + 4 * i, &word, sizeof word);
  }
}

// Zeroes words 32-bit words; kept, like the copy, as the library's own
// stores, and never dropped as dead.
inline void ZeroWords(void* to, std::size_t words) {
  auto* destination = static_cast<unsigned char*>(to);
  for (std::size_t i = 0; i < words; ++i) {
    uint32_t word = 0;
    __asm__("" : "+r"(word));
    __builtin_memcpy(destination + 4 * i, &word, sizeof word);
  }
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
