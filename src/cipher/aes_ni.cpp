// SPDX-License-Identifier: Apache-2.0
// CBC over the 128-bit block on AES-NI (Intel's AES-NI white paper, S.
// Gueron). AESENC/AESDEC are one full round each; the decryption keys are
// those of the equivalent inverse cipher, which AESDEC expects.
#include "cipher/aes_ni.h"

#include <immintrin.h>

#include "cipher/round_count.h"
#include "platform/platform.h"

namespace tervane {

namespace {

#define TERVANE_AESNI __attribute__((target("aes,sse2")))

TERVANE_AESNI __m128i LoadBlock(const void* from) {
  return _mm_loadu_si128(static_cast<const __m128i*>(from));
}

TERVANE_AESNI void StoreBlock(void* to, __m128i block) {
  _mm_storeu_si128(static_cast<__m128i*>(to), block);
}

// The round count is a template argument so that the rounds unroll and the
// round keys stay in registers where there are enough of them.
template <std::size_t Nr>
TERVANE_AESNI __m128i MiddleRounds(__m128i x, const __m128i (&k)[Nr + 1]) {
#pragma GCC unroll 15
  for (std::size_t r = 1; r < Nr; ++r) x = _mm_aesenc_si128(x, k[r]);
  return x;
}

template <std::size_t Nr>
TERVANE_AESNI void EncryptRounds(const uint32_t* encKey, const uint8_t* vector, uint8_t* data,
                                 std::size_t blocks) {
  platform::NoteStackDepth();
  __m128i k[Nr + 1];
#pragma GCC unroll 15
  for (std::size_t r = 0; r <= Nr; ++r) k[r] = LoadBlock(encKey + 4 * r);
  if (blocks == 0) return;
  __m128i x = _mm_xor_si128(_mm_xor_si128(LoadBlock(data), k[0]), LoadBlock(vector));
  // The chain runs through AESENC alone: the last round's key addition also
  // adds the next plaintext block and the first round key, so its result is
  // already the next block's state; the ciphertext comes off the chain.
  for (; blocks > 1; --blocks, data += 16) {
    x = MiddleRounds<Nr>(x, k);
    const __m128i next = _mm_xor_si128(LoadBlock(data + 16), k[0]);
    x = _mm_aesenclast_si128(x, _mm_xor_si128(k[Nr], next));
    StoreBlock(data, _mm_xor_si128(x, next));
  }
  x = MiddleRounds<Nr>(x, k);
  StoreBlock(data, _mm_aesenclast_si128(x, k[Nr]));
}

template <std::size_t Nr>
TERVANE_AESNI void DecryptRounds(const uint32_t* decKey, const uint8_t* vector, uint8_t* data,
                                 std::size_t blocks) {
  platform::NoteStackDepth();
  __m128i k[Nr + 1];
#pragma GCC unroll 15
  for (std::size_t r = 0; r <= Nr; ++r) k[r] = LoadBlock(decKey + 4 * r);
  __m128i previous = LoadBlock(vector);
  // Eight independent blocks hide AESDEC's latency. All eight are read
  // before any is written, which keeps the run in place correct.
  for (; blocks >= 8; blocks -= 8, data += 128) {
    __m128i c[8];
    __m128i x[8];
#pragma GCC unroll 8
    for (std::size_t b = 0; b < 8; ++b) {
      c[b] = LoadBlock(data + 16 * b);
      x[b] = _mm_xor_si128(c[b], k[0]);
    }
#pragma GCC unroll 15
    for (std::size_t r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
      for (std::size_t b = 0; b < 8; ++b) x[b] = _mm_aesdec_si128(x[b], k[r]);
    }
    // CBC's XOR with the previous ciphertext block rides on the last
    // round's key addition.
    x[0] = _mm_aesdeclast_si128(x[0], _mm_xor_si128(k[Nr], previous));
#pragma GCC unroll 8
    for (std::size_t b = 1; b < 8; ++b)
      x[b] = _mm_aesdeclast_si128(x[b], _mm_xor_si128(k[Nr], c[b - 1]));
    previous = c[7];
#pragma GCC unroll 8
    for (std::size_t b = 0; b < 8; ++b) StoreBlock(data + 16 * b, x[b]);
  }
  for (; blocks > 0; --blocks, data += 16) {
    const __m128i c = LoadBlock(data);
    __m128i x = _mm_xor_si128(c, k[0]);
#pragma GCC unroll 15
    for (std::size_t r = 1; r < Nr; ++r) x = _mm_aesdec_si128(x, k[r]);
    StoreBlock(data, _mm_aesdeclast_si128(x, _mm_xor_si128(k[Nr], previous)));
    previous = c;
  }
}

}  // namespace

void AesNiEncryptCbc(int nr, const uint32_t* encKey, const uint8_t* vector, uint8_t* data,
                     std::size_t blocks) {
  WithRoundCount(nr, [&](auto rounds) {
    EncryptRounds<decltype(rounds)::value>(encKey, vector, data, blocks);
  });
}

void AesNiDecryptCbc(int nr, const uint32_t* decKey, const uint8_t* vector, uint8_t* data,
                     std::size_t blocks) {
  WithRoundCount(nr, [&](auto rounds) {
    DecryptRounds<decltype(rounds)::value>(decKey, vector, data, blocks);
  });
}

}  // namespace tervane
