// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include "support/host.h"

namespace tervane::test {

// The status is the calling thread's Win32 last-error value, so it must be read on the thread that
// made the call.
uint32_t LastStatus() { return ::GetLastError(); }

void SetStatus(uint32_t status) { ::SetLastError(status); }

}  // namespace tervane::test
