#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace tervane {

// The last steps of the MD5 and SHA-1 operations. With the digest computed,
// or refused with `status`, test the caller's output only now, hand the
// digest over, wipe it and set the status. Return the export's result.
//
// As text: 2 * digestSize lowercase hex digits and a NUL, each byte formatted
// on its own and appended with the bounded functions into the zeroed output.
int DeliverHexDigest(uint32_t status, uint8_t* digest, std::size_t digestSize, char* output);
// DeliverRawDigest's steps around the copy: whether the digest may be
// written (on a refusal it is wiped and the status set), and the wipe and
// status after it was.
bool MayDeliver(uint32_t status, uint8_t* digest, std::size_t digestSize, void* output,
                std::size_t outputSize);
int Delivered(uint8_t* digest, std::size_t digestSize);

// As the raw digestSize bytes. Inline, so that the callers' constant size
// makes the zeroing a few stores instead of a call.
inline int DeliverRawDigest(uint32_t status, uint8_t* digest, std::size_t digestSize,
                            unsigned char* output) {
  if (!MayDeliver(status, digest, digestSize, output, digestSize)) return 0;
  std::memset(output, 0, digestSize);
  platform::MemcpyS(output, digestSize, digest, digestSize);
  return Delivered(digest, digestSize);
}

}  // namespace tervane
