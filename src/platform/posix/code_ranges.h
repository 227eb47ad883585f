// SPDX-License-Identifier: Apache-2.0
// Where the library's own code lies: a fault is the library's to contain
// only when its instruction lies there.
#pragma once

#include <cstdint>

namespace tervane::platform {

// Records the range at load; until then it holds no address.
void RecordCodeRanges();

bool IsLibraryCode(uintptr_t address);

// The path of the loaded object that holds address, or null.
const char* ObjectPathOf(const void* address);

}  // namespace tervane::platform
