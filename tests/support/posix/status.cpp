// SPDX-License-Identifier: Apache-2.0
#include "support/host.h"
#include "tervane.h"

namespace tervane::test {

// Forwards to the library's exported status calls, so the tests see exactly what a host would see.
uint32_t LastStatus() { return tervane_get_last_error(); }

void SetStatus(uint32_t status) { tervane_set_last_error(status); }

}  // namespace tervane::test
