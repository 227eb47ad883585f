#include <sys/random.h>

#include <cerrno>

#include "platform/platform.h"

namespace tervane::platform {

bool RandomWord(uint32_t* value) {
  uint32_t drawn = 0;
  ssize_t got;
  do {
    got = getrandom(&drawn, sizeof drawn, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof drawn)) return false;
  *value = drawn;
  return true;
}

}  // namespace tervane::platform
