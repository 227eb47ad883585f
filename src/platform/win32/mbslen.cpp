// Characters of a key text in the runtime's current multibyte code page, as
// _mbslen counts them: a lead byte and its trail byte are one character, a
// lead byte right before the NUL is none. The count stops once it passes
// kMbsLenCountLimit, so a text longer than any key (one without a NUL for
// megabytes, say) is not read to its end.
#include <mbctype.h>

#include "platform/platform.h"

namespace tervane::platform {

std::size_t MbsLen(const unsigned char* text) {
  std::size_t count = 0;
  for (const unsigned char* p = text; count < kMbsLenCountLimit && *p != 0; ++p) {
    if (_ismbblead(*p) && *++p == 0) break;
    ++count;
  }
  return count;
}

}  // namespace tervane::platform
