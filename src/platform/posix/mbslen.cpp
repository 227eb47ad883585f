#include <cstring>
#include <cwchar>

#include "platform/platform.h"

namespace tervane::platform {

// Counts characters of the current locale's multibyte encoding, as _mbslen
// does for the current code page. A byte that starts no valid character
// counts as one, and an incomplete character before the NUL is not counted.
std::size_t MbsLen(const unsigned char* text) {
  const char* p = reinterpret_cast<const char*>(text);
  std::size_t remaining = std::strlen(p);
  std::mbstate_t state{};
  std::size_t count = 0;
  while (remaining > 0) {
    const std::size_t step = std::mbrlen(p, remaining, &state);
    if (step == static_cast<std::size_t>(-2)) break;
    if (step == static_cast<std::size_t>(-1) || step == 0) {
      state = std::mbstate_t{};
      ++p;
      --remaining;
    } else {
      p += step;
      remaining -= step;
    }
    ++count;
  }
  return count;
}

}  // namespace tervane::platform
