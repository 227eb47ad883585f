// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/wipe.h"
#include "digest/hex_text.h"
#include "platform/platform.h"
#include "tervane_status.h"

namespace tervane {

// The last steps of the MD5 and SHA-1 operations. With the digest computed,
// or refused with `status`, test the caller's output only now, hand the
// digest over, wipe it and set the status. Return the export's result.
// Inline, so that the callers' constant sizes make the text, the zeroing
// and the wipe a few stores instead of calls.

// Whether the digest may be written to an output of outputSize bytes; on a
// refusal the digest is wiped and the status set.
inline bool MayDeliver(uint32_t status, uint8_t* digest, std::size_t digestSize, void* output,
                       std::size_t outputSize) {
  if (status == TERVANE_ERROR_SUCCESS && platform::IsBadWritePtr(output, outputSize)) {
    status = ERR_TARGET_UNWRITABLE;
  }
  if (status == TERVANE_ERROR_SUCCESS) return true;
  SecureZero(digest, digestSize);
  platform::SetLastError(status);
  return false;
}

inline int Delivered(uint8_t* digest, std::size_t digestSize) {
  SecureZero(digest, digestSize);
  platform::SetLastError(TERVANE_ERROR_SUCCESS);
  return 1;
}

// As text: 2 * digestSize lowercase hex digits and a NUL. Every byte of
// the text is written once with its final value, so the output needs no
// zeroing first.
inline int DeliverHexDigest(uint32_t status, uint8_t* digest, std::size_t digestSize,
                            char* output) {
  if (!MayDeliver(status, digest, digestSize, output, 2 * digestSize + 1)) return 0;
  WriteHexText(digest, digestSize, output);
  return Delivered(digest, digestSize);
}

// As the raw digestSize bytes.
inline int DeliverRawDigest(uint32_t status, uint8_t* digest, std::size_t digestSize,
                            unsigned char* output) {
  if (!MayDeliver(status, digest, digestSize, output, digestSize)) return 0;
  std::memset(output, 0, digestSize);
  platform::MemcpyS(output, digestSize, digest, digestSize);
  return Delivered(digest, digestSize);
}

}  // namespace tervane
