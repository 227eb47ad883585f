#include "digest/digest_output.h"

#include <cstring>

#include "common/wipe.h"
#include "platform/platform.h"
#include "tervane_status.h"

namespace tervane {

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
