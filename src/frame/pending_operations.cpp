// Exports whose operations are not built yet refuse every call cleanly.
#include "cipher/cipher_operations.h"
#include "digest/sha1_operations.h"
#include "digest/sha512_operations.h"
#include "platform/platform.h"
#include "tervane_status.h"

namespace tervane {

namespace {
int Unavailable() {
  platform::SetLastError(ERR_EXCEPTION);
  return 0;
}
}  // namespace

int sha1digest(const void*, char*, uint32_t) { return Unavailable(); }
int sha1hash(const void*, unsigned char*, uint32_t) { return Unavailable(); }
int sha512digest(const void*, char*, uint32_t) { return Unavailable(); }
int sha512hash(const void*, unsigned char*, uint32_t) { return Unavailable(); }

}  // namespace tervane
