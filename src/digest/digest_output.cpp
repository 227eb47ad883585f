#include "digest/digest_output.h"

#include <cstring>

#include "common/wipe.h"
#include "platform/platform.h"
#include "tervane_status.h"

namespace tervane {

// Whether the digest may be written to an output of outputSize bytes; on a
// refusal the digest is wiped and the status set.
bool MayDeliver(uint32_t status, uint8_t* digest, std::size_t digestSize, void* output,
                std::size_t outputSize) {
  if (status == TERVANE_ERROR_SUCCESS && platform::IsBadWritePtr(output, outputSize)) {
    status = ERR_TARGET_UNWRITABLE;
  }
  if (status == TERVANE_ERROR_SUCCESS) return true;
  SecureZero(digest, digestSize);
  platform::SetLastError(status);
  return false;
}

int Delivered(uint8_t* digest, std::size_t digestSize) {
  SecureZero(digest, digestSize);
  platform::SetLastError(TERVANE_ERROR_SUCCESS);
  return 1;
}

int DeliverHexDigest(uint32_t status, uint8_t* digest, std::size_t digestSize, char* output) {
  const std::size_t outputSize = 2 * digestSize + 1;
  if (!MayDeliver(status, digest, digestSize, output, outputSize)) return 0;
  std::memset(output, 0, outputSize);
  char text[4];
  for (std::size_t i = 0; i < digestSize; ++i) {
    platform::SnprintfS(text, sizeof text, 3, "%.02x", digest[i]);
    platform::StrncatS(output, outputSize, text, 2);
  }
  SecureZeroObject(text);
  return Delivered(digest, digestSize);
}

}  // namespace tervane
