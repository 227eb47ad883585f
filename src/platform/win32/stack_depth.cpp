// SPDX-License-Identifier: Apache-2.0
// The call's stack mark on Windows, in a TLS slot of its own (MinGW's
// thread_local would take a process TLS slot that unload never gives back).
#include "platform/platform.h"
#include "platform/win32/thread_slots.h"

namespace tervane::platform {

// No red zone in the Windows ABIs.
const std::size_t kRedZoneBytes = 0;

uintptr_t StackMark() { return SlotValue(g_stackSlot); }

void SetStackMark(uintptr_t mark) { SetSlotValue(g_stackSlot, mark); }

}  // namespace tervane::platform
