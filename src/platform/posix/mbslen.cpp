#include <cstring>
#include <cwchar>

#include "platform/platform.h"

namespace tervane::platform {

// Counts characters of the current locale's multibyte encoding, as _mbslen
// does for the current code page. A byte that starts no valid character
// counts as one, and an incomplete character before the NUL is not counted.
// The text is fed one byte at a time, so nothing past the character that
// reaches the limit is read.
std::size_t MbsLenUpTo(const unsigned char* text, std::size_t limit) {
  const char* start = reinterpret_cast<const char*>(text);  // of the current character
  const char* p = start;
  std::mbstate_t state{};
  std::size_t count = 0;
  while (count <= limit) {
    if (*p == '\0') break;  // an incomplete character before the NUL
    if (p == start && static_cast<unsigned char>(*p) < 0x80) {
      // The encodings a locale can use here keep an ASCII byte that starts
      // a character a character of its own: no conversion call for it
      // (the call dominated a small encrypt).
      start = ++p;
      ++count;
      continue;
    }
    const std::size_t step = std::mbrlen(p, 1, &state);
    if (step == static_cast<std::size_t>(-2)) {
      ++p;
      continue;
    }
    if (step == static_cast<std::size_t>(-1)) {
      // Only the byte that started the bad sequence counts; the count goes
      // on from the byte after it.
      state = std::mbstate_t{};
      p = start + 1;
    } else {
      ++p;
    }
    start = p;
    ++count;
  }
  return count;
}

std::size_t MbsLen(const unsigned char* text) {
  return MbsLenUpTo(text, static_cast<std::size_t>(-2));
}

}  // namespace tervane::platform
