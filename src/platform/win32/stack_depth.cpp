// The call's stack record on Windows, in a TLS slot of its own (MinGW's
// thread_local would take a process TLS slot that unload never gives back).
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/thread_slots.h"

namespace tervane::platform {

namespace {

uintptr_t StackPointerHere() {
  uintptr_t here;
#if defined(__x86_64__)
  __asm__ __volatile__("mov %%rsp, %0" : "=r"(here));
#else
  __asm__ __volatile__("mov %%esp, %0" : "=r"(here));
#endif
  return here;
}

}  // namespace

// No red zone in the Windows ABIs.
const std::size_t kRedZoneBytes = 0;

CallStackRecord::CallStackRecord() : m_outer(DeepestStackUsed()) {
  SetSlotValue(g_stackSlot, StackPointerHere());
}

CallStackRecord::~CallStackRecord() { SetSlotValue(g_stackSlot, m_outer); }

__attribute__((noinline)) void NoteStackDepth() { NoteStackPointer(StackPointerHere()); }

void NoteStackPointer(uintptr_t stackPointer) {
  const uintptr_t deepest = SlotValue(g_stackSlot);
  if (deepest != 0 && stackPointer < deepest) SetSlotValue(g_stackSlot, stackPointer);
}

uintptr_t DeepestStackUsed() { return SlotValue(g_stackSlot); }

}  // namespace tervane::platform
