// SPDX-License-Identifier: Apache-2.0
// POSIX has no per-thread last-error value of the Windows kind, so the
// library keeps one per thread and exports the pair that reads and sets it.
#include "platform/platform.h"
#include "tervane.h"

namespace tervane::platform {

namespace {
TERVANE_FAST_TLS thread_local uint32_t t_lastError = 0;
}

void SetLastError(uint32_t status) { t_lastError = status; }

uint32_t GetLastError() { return t_lastError; }

}  // namespace tervane::platform

extern "C" TERVANE_API uint32_t tervane_get_last_error(void) {
  return tervane::platform::GetLastError();
}

extern "C" TERVANE_API void tervane_set_last_error(uint32_t status) {
  tervane::platform::SetLastError(status);
}
