// SPDX-License-Identifier: Apache-2.0
// The caller's stack pointer, read where this is inlined.
#pragma once

#include <cstdint>

namespace tervane::platform {

__attribute__((always_inline)) inline uintptr_t CurrentStackPointer() {
  uintptr_t here;
#if defined(__x86_64__)
  __asm__ __volatile__("mov %%rsp, %0" : "=r"(here));
#else
  __asm__ __volatile__("mov %%esp, %0" : "=r"(here));
#endif
  return here;
}

}  // namespace tervane::platform
