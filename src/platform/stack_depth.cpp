// SPDX-License-Identifier: Apache-2.0
// The call's stack record, kept as one per-thread value (no pointer to a
// frame, so a call abandoned by a jump leaves nothing that can be written
// through): the deepest stack pointer noted since the call began.
#include "platform/platform.h"
#include "platform/stack_pointer.h"

namespace tervane::platform {

CallStackRecord::CallStackRecord() : m_outer(StackMark()) { SetStackMark(CurrentStackPointer()); }

CallStackRecord::~CallStackRecord() { SetStackMark(m_outer); }

__attribute__((noinline)) void NoteStackDepth() { NoteStackPointer(CurrentStackPointer()); }

void NoteStackPointer(uintptr_t stackPointer) {
  const uintptr_t deepest = StackMark();
  if (deepest != 0 && stackPointer < deepest) SetStackMark(stackPointer);
}

uintptr_t DeepestStackUsed() { return StackMark(); }

}  // namespace tervane::platform
