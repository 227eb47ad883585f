// Zeroing of secrets and message state that the optimiser may not drop,
// even when the memory is never read again.
#pragma once

#include <cstddef>

namespace tervane {

void SecureZero(void* memory, std::size_t size);

template <typename T>
void SecureZeroObject(T& object) {
  SecureZero(&object, sizeof object);
}

// What a computation on secrets leaves outside its own variables: copies in
// the stack frames of functions that have returned (spilled registers, a
// signal frame pushed by a fault) and values in the vector registers.
// WipeStackBelow zeroes the given number of bytes below the caller's frame,
// where the caller's callees ran; WipeVectorRegisters zeroes every vector
// register the processor has.
void WipeStackBelow(std::size_t bytes);
void WipeVectorRegisters();

}  // namespace tervane
