// SPDX-License-Identifier: Apache-2.0
#include "digest/md5.h"

#include <cstring>

#include "common/bytes.h"
#include "common/path_names.h"
#include "common/wipe.h"

namespace tervane {

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
constexpr uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

const uint8_t PADDING[64] = {0x80};

// One step of each round: a = b + ((a + f(b, c, d) + X[k] + T[i]) <<< s).
// b is the word the previous step just produced, so each step waits on it;
// everything that does not use b is summed first, off that chain.

inline uint32_t StepF(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t,
                      unsigned s) {
  // F(b, c, d) = (b & c) | (~b & d), written as d ^ (b & (c ^ d)).
  return b + rotl32(a + x + t + (d ^ (b & (c ^ d))), s);
}

inline uint32_t StepG(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t,
                      unsigned s) {
  // G(b, c, d) = (b & d) | (c & ~d): the two terms share no bit, so they
  // can be added, and the c & ~d term joins the sum before b is known.
  return b + rotl32((a + x + t + (c & ~d)) + (b & d), s);
}

inline uint32_t StepH(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t,
                      unsigned s) {
  // H(b, c, d) = b ^ c ^ d, with c ^ d formed before b is known.
  return b + rotl32(a + x + t + (b ^ (c ^ d)), s);
}

inline uint32_t StepI(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t,
                      unsigned s) {
  // I(b, c, d) = c ^ (b | ~d).
  return b + rotl32(a + x + t + (c ^ (b | ~d)), s);
}

// RFC 1321's transform over count consecutive 64-byte blocks.
void MD5TransformBlocks(uint32_t state[4], const uint8_t* blocks, std::size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count > 0; --count, blocks += 64) {
    // X[k]: word k of the block, least significant byte first, read where
    // the step uses it.
    const uint8_t* block = blocks;
    auto X = [block](std::size_t k) { return load_le32(block + 4 * k); };
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // Round 1: X[k] in order, shifts 7, 12, 17, 22.
    a = StepF(a, b, c, d, X(0), T[0], 7);
    d = StepF(d, a, b, c, X(1), T[1], 12);
    c = StepF(c, d, a, b, X(2), T[2], 17);
    b = StepF(b, c, d, a, X(3), T[3], 22);
    a = StepF(a, b, c, d, X(4), T[4], 7);
    d = StepF(d, a, b, c, X(5), T[5], 12);
    c = StepF(c, d, a, b, X(6), T[6], 17);
    b = StepF(b, c, d, a, X(7), T[7], 22);
    a = StepF(a, b, c, d, X(8), T[8], 7);
    d = StepF(d, a, b, c, X(9), T[9], 12);
    c = StepF(c, d, a, b, X(10), T[10], 17);
    b = StepF(b, c, d, a, X(11), T[11], 22);
    a = StepF(a, b, c, d, X(12), T[12], 7);
    d = StepF(d, a, b, c, X(13), T[13], 12);
    c = StepF(c, d, a, b, X(14), T[14], 17);
    b = StepF(b, c, d, a, X(15), T[15], 22);
    // Round 2: X[(1 + 5i) mod 16], shifts 5, 9, 14, 20.
    a = StepG(a, b, c, d, X(1), T[16], 5);
    d = StepG(d, a, b, c, X(6), T[17], 9);
    c = StepG(c, d, a, b, X(11), T[18], 14);
    b = StepG(b, c, d, a, X(0), T[19], 20);
    a = StepG(a, b, c, d, X(5), T[20], 5);
    d = StepG(d, a, b, c, X(10), T[21], 9);
    c = StepG(c, d, a, b, X(15), T[22], 14);
    b = StepG(b, c, d, a, X(4), T[23], 20);
    a = StepG(a, b, c, d, X(9), T[24], 5);
    d = StepG(d, a, b, c, X(14), T[25], 9);
    c = StepG(c, d, a, b, X(3), T[26], 14);
    b = StepG(b, c, d, a, X(8), T[27], 20);
    a = StepG(a, b, c, d, X(13), T[28], 5);
    d = StepG(d, a, b, c, X(2), T[29], 9);
    c = StepG(c, d, a, b, X(7), T[30], 14);
    b = StepG(b, c, d, a, X(12), T[31], 20);
    // Round 3: X[(5 + 3i) mod 16], shifts 4, 11, 16, 23.
    a = StepH(a, b, c, d, X(5), T[32], 4);
    d = StepH(d, a, b, c, X(8), T[33], 11);
    c = StepH(c, d, a, b, X(11), T[34], 16);
    b = StepH(b, c, d, a, X(14), T[35], 23);
    a = StepH(a, b, c, d, X(1), T[36], 4);
    d = StepH(d, a, b, c, X(4), T[37], 11);
    c = StepH(c, d, a, b, X(7), T[38], 16);
    b = StepH(b, c, d, a, X(10), T[39], 23);
    a = StepH(a, b, c, d, X(13), T[40], 4);
    d = StepH(d, a, b, c, X(0), T[41], 11);
    c = StepH(c, d, a, b, X(3), T[42], 16);
    b = StepH(b, c, d, a, X(6), T[43], 23);
    a = StepH(a, b, c, d, X(9), T[44], 4);
    d = StepH(d, a, b, c, X(12), T[45], 11);
    c = StepH(c, d, a, b, X(15), T[46], 16);
    b = StepH(b, c, d, a, X(2), T[47], 23);
    // Round 4: X[7i mod 16], shifts 6, 10, 15, 21.
    a = StepI(a, b, c, d, X(0), T[48], 6);
    d = StepI(d, a, b, c, X(7), T[49], 10);
    c = StepI(c, d, a, b, X(14), T[50], 15);
    b = StepI(b, c, d, a, X(5), T[51], 21);
    a = StepI(a, b, c, d, X(12), T[52], 6);
    d = StepI(d, a, b, c, X(3), T[53], 10);
    c = StepI(c, d, a, b, X(10), T[54], 15);
    b = StepI(b, c, d, a, X(1), T[55], 21);
    a = StepI(a, b, c, d, X(8), T[56], 6);
    d = StepI(d, a, b, c, X(15), T[57], 10);
    c = StepI(c, d, a, b, X(6), T[58], 15);
    b = StepI(b, c, d, a, X(13), T[59], 21);
    a = StepI(a, b, c, d, X(4), T[60], 6);
    d = StepI(d, a, b, c, X(11), T[61], 10);
    c = StepI(c, d, a, b, X(2), T[62], 15);
    b = StepI(b, c, d, a, X(9), T[63], 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

}  // namespace

void MD5Init(MD5Context* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5Context* context, const uint8_t* input, uint32_t inputLength) {
  uint32_t index = (context->count[0] >> 3) & 0x3F;
  const uint32_t bits = inputLength << 3;
  context->count[0] += bits;
  if (context->count[0] < bits) context->count[1]++;
  context->count[1] += inputLength >> 29;

  const uint32_t partLength = 64 - index;
  uint32_t i = 0;
  if (inputLength >= partLength) {
    std::memcpy(&context->buffer[index], input, partLength);
    MD5TransformBlocks(context->state, context->buffer, 1);
    const uint32_t wholeBlocks = (inputLength - partLength) / 64;
    MD5TransformBlocks(context->state, &input[partLength], wholeBlocks);
    i = partLength + 64 * wholeBlocks;
    index = 0;
  }
  std::memcpy(&context->buffer[index], &input[i], inputLength - i);
}

void MD5Final(uint8_t digest[16], MD5Context* context) {
  uint8_t bits[8];
  store_le32(bits, context->count[0]);
  store_le32(bits + 4, context->count[1]);

  const uint32_t index = (context->count[0] >> 3) & 0x3f;
  const uint32_t padLength = (index < 56) ? (56 - index) : (120 - index);
  MD5Update(context, PADDING, padLength);
  MD5Update(context, bits, 8);

  for (std::size_t i = 0; i < 4; ++i) store_le32(digest + 4 * i, context->state[i]);
  SecureZeroObject(*context);
}

const char* Md5PathName() { return "portable"; }

}  // namespace tervane
