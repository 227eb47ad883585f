#include "digest/sha1.h"

#include <cstddef>
#include <cstring>

#include "common/path_names.h"
#include "common/bytes.h"
#include "common/wipe.h"

namespace tervane {

namespace {

constexpr uint32_t kInitialHash[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// The round constants, one per group of twenty steps (FIPS 180-1, 5).
constexpr uint32_t kRoundConstants[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

inline uint32_t Ch(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (~b & d); }
inline uint32_t Parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t Maj(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (b & d) | (c & d); }

void SHA1ProcessMessageBlock(SHA1Context* context) {
  uint32_t w[80];
  for (std::size_t t = 0; t < 16; ++t) w[t] = load_be32(context->messageBlock + 4 * t);
  // Words 16..79 are expanded as the steps reach them.
  auto word = [&w](int t) {
    if (t >= 16) w[t] = rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    return w[t];
  };

  uint32_t a = context->intermediateHash[0], b = context->intermediateHash[1],
           c = context->intermediateHash[2], d = context->intermediateHash[3],
           e = context->intermediateHash[4];
  auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
    const uint32_t temp = rotl32(a, 5) + f + e + word + k;
    e = d;
    d = c;
    c = rotl32(b, 30);
    b = a;
    a = temp;
  };
  for (int t = 0; t < 20; ++t) step(Ch(b, c, d), kRoundConstants[0], word(t));
  for (int t = 20; t < 40; ++t) step(Parity(b, c, d), kRoundConstants[1], word(t));
  for (int t = 40; t < 60; ++t) step(Maj(b, c, d), kRoundConstants[2], word(t));
  for (int t = 60; t < 80; ++t) step(Parity(b, c, d), kRoundConstants[3], word(t));

  context->intermediateHash[0] += a;
  context->intermediateHash[1] += b;
  context->intermediateHash[2] += c;
  context->intermediateHash[3] += d;
  context->intermediateHash[4] += e;
  context->blockIndex = 0;
  SecureZeroObject(w);
}

void SHA1PadMessage(SHA1Context* context) {
  const uint32_t i = context->blockIndex;
  context->messageBlock[context->blockIndex++] = 0x80;
  if (i > 55) {
    while (context->blockIndex < 64) context->messageBlock[context->blockIndex++] = 0;
    SHA1ProcessMessageBlock(context);
    while (context->blockIndex < 56) context->messageBlock[context->blockIndex++] = 0;
  } else {
    while (context->blockIndex < 56) context->messageBlock[context->blockIndex++] = 0;
  }
  store_be32(context->messageBlock + 56, context->lengthHigh);
  store_be32(context->messageBlock + 60, context->lengthLow);
  SHA1ProcessMessageBlock(context);
}

// How many more bytes can be counted before lengthLow, going up by 8 a byte,
// lands on exactly 0: that byte carries into lengthHigh. A count that is not
// a whole number of bytes never lands on 0, so it never carries.
uint32_t BytesBeforeCarry(uint32_t lengthLow) {
  if (lengthLow % 8 != 0) return UINT32_MAX;
  return lengthLow == 0 ? (1u << 29) : (0u - lengthLow) / 8;
}

}  // namespace

int SHA1Reset(SHA1Context* context) {
  if (context == nullptr) return shaNull;
  context->lengthLow = 0;
  context->lengthHigh = 0;
  context->blockIndex = 0;
  std::memcpy(context->intermediateHash, kInitialHash, sizeof kInitialHash);
  context->computed = 0;
  context->corrupted = 0;
  return shaSuccess;
}

int SHA1Input(SHA1Context* context, const uint8_t* message, uint32_t length) {
  if (length == 0) return shaSuccess;
  if (context == nullptr || message == nullptr) return shaNull;
  if (context->computed) {
    context->corrupted = shaStateError;
    return shaStateError;
  }
  if (context->corrupted) return context->corrupted;

  // The bytes are absorbed as one at a time would absorb them, a run at a
  // time: each run ends where the block fills or where the bit length
  // carries, the two points at which a single byte does more than be stored
  // and counted.
  while (length > 0 && context->corrupted == 0) {
    uint32_t run = 64 - context->blockIndex;
    if (run > length) run = length;
    const uint32_t beforeCarry = BytesBeforeCarry(context->lengthLow);
    if (run > beforeCarry) run = beforeCarry;

    std::memcpy(context->messageBlock + context->blockIndex, message, run);
    context->blockIndex += run;
    context->lengthLow += 8 * run;
    if (context->lengthLow == 0) {
      context->lengthHigh++;
      if (context->lengthHigh == 0) context->corrupted = shaLengthOverflow;
    }
    if (context->blockIndex == 64) SHA1ProcessMessageBlock(context);
    message += run;
    length -= run;
  }
  return shaSuccess;
}

int SHA1Result(SHA1Context* context, uint8_t digest[kSha1DigestSize]) {
  if (context == nullptr || digest == nullptr) return shaNull;
  if (context->corrupted) return context->corrupted;

  if (!context->computed) {
    SHA1PadMessage(context);
    SecureZeroObject(context->messageBlock);
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->computed = 1;
  }
  for (uint32_t i = 0; i < kSha1DigestSize; ++i) {
    digest[i] = uint8_t(context->intermediateHash[i / 4] >> (8 * (3 - i % 4)));
  }
  return shaSuccess;
}

const char* Sha1PathName() { return "portable"; }

}  // namespace tervane
