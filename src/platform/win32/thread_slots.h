// SPDX-License-Identifier: Apache-2.0
// The library's per-thread values on Windows: native TLS slots, taken at
// process attach and given back at detach, so that loading and unloading
// the library any number of times uses up none of the process's slots.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tervane::platform {

extern DWORD g_guardSlot;  // the innermost guarded call's frame
extern DWORD g_stackSlot;  // the current call's deepest stack point

// TlsGetValue and TlsSetValue change the thread's last error, which holds the
// host's status: both keep it. A slot not allocated reads as 0.
inline uintptr_t SlotValue(DWORD slot) {
  if (slot == TLS_OUT_OF_INDEXES) return 0;
  const DWORD status = ::GetLastError();
  const auto value = reinterpret_cast<uintptr_t>(TlsGetValue(slot));
  ::SetLastError(status);
  return value;
}

inline void SetSlotValue(DWORD slot, uintptr_t value) {
  if (slot == TLS_OUT_OF_INDEXES) return;
  const DWORD status = ::GetLastError();
  TlsSetValue(slot, reinterpret_cast<void*>(value));
  ::SetLastError(status);
}

}  // namespace tervane::platform
