#include <mbstring.h>

#include "platform/platform.h"

namespace tervane::platform {

// Characters in the current multibyte code page, as the runtime counts them.
std::size_t MbsLen(const unsigned char* text) { return _mbslen(text); }

}  // namespace tervane::platform
