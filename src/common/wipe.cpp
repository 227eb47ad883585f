#include "common/wipe.h"

#include <cstring>

namespace tervane {

void SecureZero(void* memory, std::size_t size) {
  std::memset(memory, 0, size);
  // The empty asm takes the pointer and clobbers memory, so the compiler must
  // assume the zeroes are observed and cannot elide the memset.
  __asm__ __volatile__("" : : "r"(memory) : "memory");
}

}  // namespace tervane
