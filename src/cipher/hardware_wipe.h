// What the hardware paths leave behind besides the engine's fields: round
// keys in vector registers and in stack slots the compiler chose.
#pragma once

#include <cstddef>

namespace tervane {

// Zeroes every vector register the processor has (xmm, and ymm/zmm with
// their upper parts where present). An asm statement: never dropped.
void WipeVectorRegisters();

// Zeroes the given number of stack bytes (a multiple of 16, not 0) below
// the caller's frame, where the path functions it called kept their spills.
void WipeStackBelow(std::size_t bytes);

}  // namespace tervane
