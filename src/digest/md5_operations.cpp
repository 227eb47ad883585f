// SPDX-License-Identifier: Apache-2.0
#include "digest/md5_operations.h"

#include "digest/digest_output.h"
#include "digest/md5.h"
#include "platform/platform.h"
#include "tervane_status.h"

namespace tervane {

namespace {

constexpr uint32_t kDigestSize = 16;

// Digests source into digest after the length and source checks. Returns
// the status of a refusal, or 0 with the context back in its initial state.
uint32_t ComputeDigest(const void* source, uint32_t length, uint8_t (&digest)[kDigestSize]) {
  if (length == 0) return ERR_MD5_EMPTY;

  MD5Context context;
  MD5Init(&context);

  if (platform::IsBadReadPtr(source, length)) return ERR_SOURCE_UNREADABLE;

  // The engine reads the source straight from the caller's memory, in one
  // call, so that its whole blocks go to the compression together: copying
  // 16-byte pieces through a buffer of our own cost about a sixth of the
  // throughput and gave the same digest.
  MD5Update(&context, static_cast<const uint8_t*>(source), length);
  MD5Final(digest, &context);
  MD5Init(&context);
  return TERVANE_ERROR_SUCCESS;
}

}  // namespace

int md5digest(const void* source, char* output, uint32_t length) {
  uint8_t digest[kDigestSize];
  const uint32_t status = ComputeDigest(source, length, digest);
  return DeliverHexDigest(status, digest, kDigestSize, output);
}

int md5hash(const void* source, unsigned char* output, uint32_t length) {
  uint8_t digest[kDigestSize];
  const uint32_t status = ComputeDigest(source, length, digest);
  return DeliverRawDigest(status, digest, kDigestSize, output);
}

}  // namespace tervane
