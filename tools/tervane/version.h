// SPDX-License-Identifier: Apache-2.0
// What 'tervane --version' (and 'tervane COMMAND --version') prints.
#pragma once

#include <string>

namespace tervane::cli {

// The version, then which implementation each algorithm takes on this
// machine as the library at libraryPath (empty: the usual places) reports
// it, and the TERVANE_CPU_DISABLE names it ignored. A library that cannot
// be loaded is named, not an error.
void PrintVersion(const std::string& libraryPath);

}  // namespace tervane::cli
