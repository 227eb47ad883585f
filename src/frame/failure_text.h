#pragma once

#include <cstddef>

namespace tervane {

// Text of the last exception the call frame caught. The host never sees it;
// it is there for a debugger and for the library's tests.
constexpr std::size_t kFailureTextSize = 1025;
extern char g_szLastErrorText[kFailureTextSize];

void ClearFailureText();

}  // namespace tervane
