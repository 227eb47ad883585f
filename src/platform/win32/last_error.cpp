// SPDX-License-Identifier: Apache-2.0
// The status lives in the calling thread's own last-error value, where the
// host reads it with GetLastError.
#include <windows.h>

#include "platform/platform.h"

namespace tervane::platform {

void SetLastError(uint32_t status) { ::SetLastError(status); }

uint32_t GetLastError() { return ::GetLastError(); }

}  // namespace tervane::platform
