// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

namespace tervane {

// Text of the last exception the call frame caught. The host never sees it;
// it is there for a debugger and for the library's tests.
constexpr std::size_t kFailureTextSize = 1025;

// The last line published, NUL-terminated; empty when there is none.
const char* LastErrorText();

// Publishes a finished line. Each writer fills a slot of its own and then
// makes it the current one with one atomic store, so no lock is taken and a
// writer that never finishes (a jump out of a handler, a killed thread)
// leaves the last finished line in place.
void PublishFailureText(const char* line);

void ClearFailureText();

}  // namespace tervane
