#include "digest/digest_output.h"

#include "digest/hex_text.h"

namespace tervane {

int DeliverHexDigest(uint32_t status, uint8_t* digest, std::size_t digestSize, char* output) {
  if (!MayDeliver(status, digest, digestSize, output, 2 * digestSize + 1)) return 0;
  // Every byte of the text is written once with its final value, so the
  // output needs no zeroing first.
  WriteHexText(digest, digestSize, output);
  return Delivered(digest, digestSize);
}

}  // namespace tervane
