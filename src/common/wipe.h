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

}  // namespace tervane
