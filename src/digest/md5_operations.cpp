#include "digest/md5_operations.h"

#include <cstring>

#include "common/wipe.h"
#include "digest/digest_output.h"
#include "digest/md5.h"
#include "platform/platform.h"
#include "tervane_status.h"

namespace tervane {

namespace {

constexpr uint32_t kDigestSize = 16;
constexpr uint32_t kPieceSize = 16;

// Digests source into digest after the length and source checks, feeding the
// engine through a 16-byte piece buffer. Returns the status of a refusal, or
// 0 with the context back in its initial state.
uint32_t ComputeDigest(const void* source, uint32_t length, uint8_t (&digest)[kDigestSize]) {
  if (length == 0) return ERR_MD5_EMPTY;

  MD5Context context;
  uint8_t piece[kPieceSize];
  MD5Init(&context);
  std::memset(piece, 0, sizeof piece);

  if (platform::IsBadReadPtr(source, length)) return ERR_SOURCE_UNREADABLE;

  const auto* bytes = static_cast<const uint8_t*>(source);
  // Counted as what is left rather than p + 16 < length, which would wrap
  // for a buffer that ends within 16 bytes of 4 GiB.
  for (uint32_t p = 0, left = length; left > 0;) {
    const uint32_t take = left > kPieceSize ? kPieceSize : left;
    std::memcpy(piece, bytes + p, take);
    MD5Update(&context, piece, take);
    p += take;
    left -= take;
  }
  SecureZeroObject(piece);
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
