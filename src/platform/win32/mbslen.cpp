#include <mbctype.h>
#include <mbstring.h>

#include "platform/platform.h"

namespace tervane::platform {

// Characters in the current multibyte code page, as the runtime counts them.
std::size_t MbsLen(const unsigned char* text) { return _mbslen(text); }

// The same count, stopping past limit: a lead byte and its trail byte are
// one character, and a lead byte right before the NUL is not counted.
std::size_t MbsLenUpTo(const unsigned char* text, std::size_t limit) {
  std::size_t count = 0;
  const unsigned char* p = text;
  while (count <= limit && *p != 0) {
    if (_ismbblead(*p)) {
      if (p[1] == 0) break;
      p += 2;
    } else {
      ++p;
    }
    ++count;
  }
  return count;
}

}  // namespace tervane::platform
