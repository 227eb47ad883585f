// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace tervane {

// The platform's load and unload notifications, with their Windows values.
constexpr uint32_t kDllProcessDetach = 0;
constexpr uint32_t kDllProcessAttach = 1;
constexpr uint32_t kDllThreadAttach = 2;
constexpr uint32_t kDllThreadDetach = 3;

// The library's entry point. Windows' DllMain forwards here; on POSIX the
// shared library's constructor and destructor deliver process attach and
// detach. Returns 1, or 0 when no holder could be created at attach.
int DllMain(void* module, uint32_t reason, void* reserved);

}  // namespace tervane
