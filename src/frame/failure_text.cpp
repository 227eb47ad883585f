#include "frame/failure_text.h"

#include <cstring>

namespace tervane {

char g_szLastErrorText[kFailureTextSize];

void ClearFailureText() { std::memset(g_szLastErrorText, 0, sizeof g_szLastErrorText); }

}  // namespace tervane
