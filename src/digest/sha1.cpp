// SPDX-License-Identifier: Apache-2.0
#include "digest/sha1.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/bytes.h"
#include "common/cpu_features.h"
#include "common/path_names.h"
#include "common/wipe.h"
#include "digest/sha1_blocks.h"

namespace tervane {

namespace {

constexpr uint32_t kInitialHash[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// The round constants, one per group of twenty steps (FIPS 180-1, 5).
constexpr uint32_t kRoundConstants[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

inline uint32_t Ch(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (~b & d); }
inline uint32_t Parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t Maj(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (b & d) | (c & d); }

// FIPS 180-1's compression of count consecutive blocks: each block's 16
// words, most significant byte first, expanded to 80 and run through the
// four rounds of twenty steps.
void Sha1BlocksPortable(uint32_t hash[5], const uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    uint32_t w[80];
    for (std::size_t t = 0; t < 16; ++t) w[t] = load_be32(blocks + 4 * t);
    // Words 16..79 are expanded as the steps reach them.
    auto word = [&w](int t) {
      if (t >= 16) w[t] = rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
      return w[t];
    };

    uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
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

    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    SecureZeroObject(w);
  }
}

// The one place that picks the compression: asked on every run of blocks,
// so that the switch takes effect at once.
Sha1BlocksFunction Sha1Blocks() {
  if (cpu::Has(cpu::kSHA | cpu::kSSSE3 | cpu::kSSE41)) return Sha1BlocksShaNi;
  return Sha1BlocksPortable;
}

void SHA1ProcessMessageBlock(SHA1Context* context) {
  Sha1Blocks()(context->intermediateHash, context->messageBlock, 1);
  context->blockIndex = 0;
}

void SHA1PadMessage(SHA1Context* context) {
  const uint32_t i = context->blockIndex;
  context->messageBlock[context->blockIndex++] = 0x80;
  if (i > 55) {
    std::memset(context->messageBlock + context->blockIndex, 0, 64 - context->blockIndex);
    SHA1ProcessMessageBlock(context);
  }
  std::memset(context->messageBlock + context->blockIndex, 0, 56 - context->blockIndex);
  context->blockIndex = 56;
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

// Whole blocks on an empty block buffer go to the compression straight
// from the message, as many at once as come before the next carry of the
// bit length; the context ends as the byte-at-a-time absorption leaves it,
// down to the last block's bytes in messageBlock.
void AbsorbWholeBlocks(SHA1Context* context, const uint8_t*& message, uint32_t& length) {
  const uint32_t bytes = std::min(length, BytesBeforeCarry(context->lengthLow)) & ~63u;
  Sha1Blocks()(context->intermediateHash, message, bytes / 64);
  std::memcpy(context->messageBlock, message + bytes - 64, 64);
  context->lengthLow += 8 * bytes;
  if (context->lengthLow == 0) {
    context->lengthHigh++;
    if (context->lengthHigh == 0) context->corrupted = shaLengthOverflow;
  }
  message += bytes;
  length -= bytes;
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
    if (context->blockIndex == 0 && length >= 64 && BytesBeforeCarry(context->lengthLow) >= 64) {
      AbsorbWholeBlocks(context, message, length);
      continue;
    }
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
  for (uint32_t i = 0; i < kSha1DigestSize / 4; ++i) {
    store_be32(digest + 4 * std::size_t{i}, context->intermediateHash[i]);
  }
  return shaSuccess;
}

const char* Sha1PathName() { return Sha1Blocks() == Sha1BlocksShaNi ? "sha-ni" : "portable"; }

}  // namespace tervane
