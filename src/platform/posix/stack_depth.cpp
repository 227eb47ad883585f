// The call's stack record on POSIX: one value in static TLS (no pointer to a
// frame, so a call abandoned by a jump leaves nothing that can be written
// through).
#include "platform/platform.h"

namespace tervane::platform {

namespace {

TERVANE_FAST_TLS thread_local uintptr_t t_deepest = 0;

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

#if defined(__x86_64__)
const std::size_t kRedZoneBytes = 128;
#else
const std::size_t kRedZoneBytes = 0;
#endif

CallStackRecord::CallStackRecord() : m_outer(t_deepest) { t_deepest = StackPointerHere(); }

CallStackRecord::~CallStackRecord() { t_deepest = m_outer; }

__attribute__((noinline)) void NoteStackDepth() { NoteStackPointer(StackPointerHere()); }

void NoteStackPointer(uintptr_t stackPointer) {
  if (t_deepest != 0 && stackPointer < t_deepest) t_deepest = stackPointer;
}

uintptr_t DeepestStackUsed() { return t_deepest; }

}  // namespace tervane::platform
