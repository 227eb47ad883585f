// SPDX-License-Identifier: Apache-2.0
// What the hardware paths leave behind besides the engine's fields: round
// keys in vector registers and in stack slots the compiler chose.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

// Zeroes every vector register the processor has (xmm, and ymm/zmm with
// their upper parts where present). An asm statement: never dropped.
void WipeVectorRegisters();

// Zeroes bytes (64 or more) at memory with the widest stores the processor
// has, the last one overlapping: the engine's round-key arrays, zeroed by
// every engine when made and after every run.
void ZeroWide(void* memory, std::size_t bytes);

// Zeroes the stack from below the caller's frame down to low, where the
// path functions it called kept their spills; nothing when low is not below.
void WipeStackDownTo(uintptr_t low);

// Zeroes the stack below the caller's frame as deep as the current call's
// steps went (as they noted it), and no deeper.
void WipeCallStack();

}  // namespace tervane
