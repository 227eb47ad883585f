// SPDX-License-Identifier: Apache-2.0
// How every export ends and how a caller's buffer check becomes a status,
// shared by the one-shot and the incremental calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "tervane_status.h"

namespace tervane {

// Sets the thread's last error to status; 1 for success, else 0.
inline int Finish(uint32_t status) {
  platform::SetLastError(status);
  return status == TERVANE_ERROR_SUCCESS ? 1 : 0;
}

// The status for a buffer that is read and then written in place.
inline uint32_t ProbeStatus(void* buffer, std::size_t size) {
  switch (platform::ProbeReadWrite(buffer, size)) {
    case platform::Probe::kUnreadable:
      return ERR_SOURCE_UNREADABLE;
    case platform::Probe::kUnwritable:
      return ERR_TARGET_UNWRITABLE;
    case platform::Probe::kGood:
      break;
  }
  return TERVANE_ERROR_SUCCESS;
}

}  // namespace tervane
