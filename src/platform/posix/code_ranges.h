// Where the library's own code lies, and the C library's that it calls on
// purpose (memcpy and the like): a fault is the library's to contain only
// when its instruction lies in one of them.
#pragma once

#include <cstdint>

namespace tervane::platform {

// Records both at load; until then neither holds any address.
void RecordCodeRanges();

bool IsLibraryCode(uintptr_t address);
bool IsRuntimeCode(uintptr_t address);

// The path of the loaded object that holds address, or null.
const char* ObjectPathOf(const void* address);

}  // namespace tervane::platform
