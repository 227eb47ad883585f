// SPDX-License-Identifier: Apache-2.0
// CBC decryption of the 128-bit block with 256-bit VAES (processors
// without AVX-512): one VAESDEC runs a round on two blocks, and eight
// registers keep 16 blocks in flight.
#include <immintrin.h>

#include "cipher/aes_ni.h"
#include "cipher/round_count.h"
#include "platform/platform.h"

namespace tervane {

namespace {

// CBC decryption of 16-byte blocks in place with 256-bit VAES. Vaes256DecryptCbc turns nr into a
// template argument for DecryptRounds. DecryptRounds puts each round key in both lanes, decrypts
// groups of 16 blocks, then pairs, through DecryptGroup, and finishes a lone last block with
// 128-bit AES-NI. chain carries the ciphertext block before the current group from one group to
// the next.
#define TERVANE_VAES256 __attribute__((target("aes,vaes,avx2")))

TERVANE_VAES256 __m256i Load2(const uint8_t* from) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

TERVANE_VAES256 void Store2(uint8_t* to, __m256i blocks) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), blocks);
}

// Registers of two blocks each, finished from the last down so that the
// blocks each one XORs in (one block back) are still ciphertext.
template <std::size_t Nr, std::size_t Registers>
TERVANE_VAES256 void DecryptGroup(const __m256i (&k)[Nr + 1], __m128i& chain, uint8_t* data) {
  // Read before any store: this group's last ciphertext block chains the next group, and the
  // stores below overwrite it.
  const __m128i nextChain =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32 * Registers - 16));
  __m256i x[Registers];
#pragma GCC unroll 8
  for (std::size_t v = 0; v < Registers; ++v) x[v] = _mm256_xor_si256(Load2(data + 32 * v), k[0]);
#pragma GCC unroll 15
  for (std::size_t r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
    for (std::size_t v = 0; v < Registers; ++v) x[v] = _mm256_aesdec_epi128(x[v], k[r]);
  }
#pragma GCC unroll 8
  for (std::size_t v = Registers - 1; v > 0; --v) {
    // Register v holds blocks 2v and 2v+1, and this load fetches blocks 2v-1 and 2v; for v = 1
    // that is bytes 16..47. Storing register v+1 first leaves block 2v+1 unread when it is
    // overwritten.
    const __m256i previous = Load2(data + 32 * v - 16);
    // XORing the previous blocks into the last round key lets AESDECLAST apply the CBC XOR as it
    // finishes.
    Store2(data + 32 * v, _mm256_aesdeclast_epi128(x[v], _mm256_xor_si256(k[Nr], previous)));
  }
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  // Register 0's previous blocks are the chain block (low lane) and block 0 (high lane).
  const __m256i previous = _mm256_inserti128_si256(_mm256_castsi128_si256(chain), first, 1);
  Store2(data, _mm256_aesdeclast_epi128(x[0], _mm256_xor_si256(k[Nr], previous)));
  chain = nextChain;
}

template <std::size_t Nr>
TERVANE_VAES256 void DecryptRounds(const uint32_t* decKey, const uint8_t* vector, uint8_t* data,
                                   std::size_t blocks) {
  platform::NoteStackDepth();
  __m256i k[Nr + 1];
#pragma GCC unroll 15
  for (std::size_t r = 0; r <= Nr; ++r) {
    k[r] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(decKey + 4 * r)));
  }
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vector));
  for (; blocks >= 16; blocks -= 16, data += 256) DecryptGroup<Nr, 8>(k, chain, data);
  for (; blocks >= 2; blocks -= 2, data += 32) DecryptGroup<Nr, 1>(k, chain, data);
  // With an odd count, one block is left; for 5 blocks, two pairs run first.
  if (blocks == 0) return;
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  __m128i x = _mm_xor_si128(c, _mm256_castsi256_si128(k[0]));
#pragma GCC unroll 15
  for (std::size_t r = 1; r < Nr; ++r) x = _mm_aesdec_si128(x, _mm256_castsi256_si128(k[r]));
  // The lone block XORs in chain, the block before it.
  x = _mm_aesdeclast_si128(x, _mm_xor_si128(_mm256_castsi256_si128(k[Nr]), chain));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(data), x);
}

}  // namespace

void Vaes256DecryptCbc(int nr, const uint32_t* decKey, const uint8_t* vector, uint8_t* data,
                       std::size_t blocks) {
  WithRoundCount(nr, [&](auto rounds) {
    DecryptRounds<decltype(rounds)::value>(decKey, vector, data, blocks);
  });
}

}  // namespace tervane
