// SPDX-License-Identifier: Apache-2.0
// The call's stack mark on POSIX: a value in static TLS.
#include "platform/platform.h"

namespace tervane::platform {

namespace {

TERVANE_FAST_TLS thread_local uintptr_t t_deepest = 0;

}  // namespace

#if defined(__x86_64__)
const std::size_t kRedZoneBytes = 128;
#else
const std::size_t kRedZoneBytes = 0;
#endif

uintptr_t StackMark() { return t_deepest; }

void SetStackMark(uintptr_t mark) { t_deepest = mark; }

}  // namespace tervane::platform
