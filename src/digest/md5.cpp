#include "digest/md5.h"

#include <cstring>

#include "common/path_names.h"
#include "common/bytes.h"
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

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step: a = b + ((a + f(b,c,d) + X[k] + T[i]) <<< s).
inline void Step(uint32_t (*f)(uint32_t, uint32_t, uint32_t), uint32_t& a, uint32_t b, uint32_t c,
                 uint32_t d, uint32_t x, uint32_t t, unsigned s) {
  a = b + rotl32(a + f(b, c, d) + x + t, s);
}

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (std::size_t i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round 1: X[k] in order, shifts 7, 12, 17, 22.
  for (int i = 0; i < 16; i += 4) {
    Step(F, a, b, c, d, x[i + 0], T[i + 0], 7);
    Step(F, d, a, b, c, x[i + 1], T[i + 1], 12);
    Step(F, c, d, a, b, x[i + 2], T[i + 2], 17);
    Step(F, b, c, d, a, x[i + 3], T[i + 3], 22);
  }
  // Round 2: X[(1 + 5i) mod 16], shifts 5, 9, 14, 20.
  for (int i = 16; i < 32; i += 4) {
    Step(G, a, b, c, d, x[(1 + 5 * i) % 16], T[i + 0], 5);
    Step(G, d, a, b, c, x[(6 + 5 * i) % 16], T[i + 1], 9);
    Step(G, c, d, a, b, x[(11 + 5 * i) % 16], T[i + 2], 14);
    Step(G, b, c, d, a, x[(0 + 5 * i) % 16], T[i + 3], 20);
  }
  // Round 3: X[(5 + 3i) mod 16], shifts 4, 11, 16, 23.
  for (int i = 32; i < 48; i += 4) {
    Step(H, a, b, c, d, x[(5 + 3 * i) % 16], T[i + 0], 4);
    Step(H, d, a, b, c, x[(8 + 3 * i) % 16], T[i + 1], 11);
    Step(H, c, d, a, b, x[(11 + 3 * i) % 16], T[i + 2], 16);
    Step(H, b, c, d, a, x[(14 + 3 * i) % 16], T[i + 3], 23);
  }
  // Round 4: X[7i mod 16], shifts 6, 10, 15, 21.
  for (int i = 48; i < 64; i += 4) {
    Step(I, a, b, c, d, x[(7 * i) % 16], T[i + 0], 6);
    Step(I, d, a, b, c, x[(7 + 7 * i) % 16], T[i + 1], 10);
    Step(I, c, d, a, b, x[(14 + 7 * i) % 16], T[i + 2], 15);
    Step(I, b, c, d, a, x[(21 + 7 * i) % 16], T[i + 3], 21);
  }

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  SecureZeroObject(x);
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
    MD5Transform(context->state, context->buffer);
    for (i = partLength; inputLength - i >= 64; i += 64) MD5Transform(context->state, &input[i]);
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
