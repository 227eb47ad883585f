// SPDX-License-Identifier: Apache-2.0
#include "digest/sha1_operations.h"

#include "digest/digest_output.h"
#include "digest/sha1.h"
#include "platform/platform.h"
#include "tervane_status.h"

namespace tervane {

namespace {

// Digests source into digest after the length and source checks. Returns the
// status of a refusal, or 0 with the context open again.
uint32_t ComputeDigest(const void* source, uint32_t length, uint8_t (&digest)[kSha1DigestSize]) {
  if (length == 0) return ERR_SHA1_EMPTY;

  SHA1Context context;
  SHA1Reset(&context);
  if (platform::IsBadReadPtr(source, length)) return ERR_SOURCE_UNREADABLE;

  const uint32_t status =
      SHA1AbsorbAndFinish(&context, static_cast<const uint8_t*>(source), length, digest);
  if (status != TERVANE_ERROR_SUCCESS) return status;
  // Replaces the final chaining words; the block and length are already clear.
  SHA1Reset(&context);
  return TERVANE_ERROR_SUCCESS;
}

}  // namespace

uint32_t SHA1AbsorbAndFinish(SHA1Context* context, const uint8_t* source, uint32_t length,
                             uint8_t* digest) {
  const int input = SHA1Input(context, source, length);
  if (input != shaSuccess) return ERR_SHA1_INPUT | static_cast<uint32_t>(input);
  const int result = SHA1Result(context, digest);
  if (result != shaSuccess) return ERR_SHA1_RESULT | static_cast<uint32_t>(result);
  return TERVANE_ERROR_SUCCESS;
}

int sha1digest(const void* source, char* output, uint32_t length) {
  uint8_t digest[kSha1DigestSize];
  const uint32_t status = ComputeDigest(source, length, digest);
  return DeliverHexDigest(status, digest, kSha1DigestSize, output);
}

int sha1hash(const void* source, unsigned char* output, uint32_t length) {
  uint8_t digest[kSha1DigestSize];
  const uint32_t status = ComputeDigest(source, length, digest);
  return DeliverRawDigest(status, digest, kSha1DigestSize, output);
}

}  // namespace tervane
