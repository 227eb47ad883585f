// SPDX-License-Identifier: Apache-2.0
// Stack scratch for a vector path, at a cache-line boundary. GCC for
// mingw-w64 does not honour alignas above 16 on the stack (the Windows
// stack is 16-byte aligned and GCC does not realign it), and there every
// 64-byte store of a schedule straddled two lines: SHA-512 ran at 0.78x of
// the linux library in the 64-bit DLL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace tervane {

// T is an array of integers, which needs no construction.
template <typename T, std::size_t kAlignment = 64>
class AlignedScratch {
 public:
  AlignedScratch() {
    const auto at = reinterpret_cast<uintptr_t>(m_bytes);
    m_object =
        std::launder(reinterpret_cast<T*>(m_bytes + (kAlignment - at % kAlignment) % kAlignment));
  }
  AlignedScratch(const AlignedScratch&) = delete;
  AlignedScratch& operator=(const AlignedScratch&) = delete;

  T& operator*() { return *m_object; }

 private:
  unsigned char m_bytes[sizeof(T) + kAlignment - 1];
  T* m_object;
};

}  // namespace tervane
