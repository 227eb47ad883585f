// SPDX-License-Identifier: Apache-2.0
// Where a run could leave round keys behind besides the engine's fields:
// the vector registers and the stack below its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tervane::test {

// Copies every vector register, full width as far as the processor has
// them, into a buffer that FindKeyInRegisters reads. Call it straight after
// the run: it is an asm copy that touches no register before reading.
void CaptureVectorRegisters();

// Whether any 16-byte lane of the captured registers equals four
// consecutive words of words (any starting word).
bool CapturedRegistersHold(const std::vector<uint32_t>& words);

// Whether the stack bytes below the caller's frame hold two consecutive
// words of words, anywhere in the first `bytes` of it.
bool StackBelowHolds(const std::vector<uint32_t>& words, std::size_t bytes);

}  // namespace tervane::test
