// SPDX-License-Identifier: Apache-2.0
// CBC decryption of the 128-bit block with 512-bit VAES: one VAESDEC runs a
// round on four blocks, and eight registers keep 32 blocks in flight.
#include <immintrin.h>

#include "cipher/aes_ni.h"
#include "cipher/round_count.h"
#include "platform/platform.h"

namespace tervane {

namespace {

#define TERVANE_VAES512 __attribute__((target("aes,vaes,avx512f")))

// The plain forms of these two leave lanes "undefined", which GCC 12 then
// warns about; with every lane selected the masked forms are the same code.
constexpr __mmask8 kAllQwords = 0xFF;
constexpr __mmask16 kAllDwords = 0xFFFF;

TERVANE_VAES512 __m512i Broadcast4(__m128i block) {
  return _mm512_maskz_broadcast_i32x4(kAllDwords, block);
}

// The blocks before blocks 0..3 at data: the chain block, then 0..2.
TERVANE_VAES512 __m512i PreviousOfFirst(__m512i blocks, __m128i chain) {
  return _mm512_maskz_alignr_epi64(kAllQwords, blocks, Broadcast4(chain), 6);
}

// Registers of four blocks each. Every register is finished from the last
// down: the blocks each one XORs in (one block back) are then still
// ciphertext, which keeps the run in place correct.
template <std::size_t Nr, std::size_t Registers>
TERVANE_VAES512 void DecryptGroup(const __m512i (&k)[Nr + 1], __m128i& chain, uint8_t* data) {
  const __m128i nextChain =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 64 * Registers - 16));
  __m512i x[Registers];
#pragma GCC unroll 8
  for (std::size_t v = 0; v < Registers; ++v)
    x[v] = _mm512_xor_si512(_mm512_loadu_si512(data + 64 * v), k[0]);
#pragma GCC unroll 15
  for (std::size_t r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
    for (std::size_t v = 0; v < Registers; ++v) x[v] = _mm512_aesdec_epi128(x[v], k[r]);
  }
#pragma GCC unroll 8
  for (std::size_t v = Registers - 1; v > 0; --v) {
    const __m512i previous = _mm512_loadu_si512(data + 64 * v - 16);
    _mm512_storeu_si512(data + 64 * v,
                        _mm512_aesdeclast_epi128(x[v], _mm512_xor_si512(k[Nr], previous)));
  }
  const __m512i previous = PreviousOfFirst(_mm512_loadu_si512(data), chain);
  _mm512_storeu_si512(data, _mm512_aesdeclast_epi128(x[0], _mm512_xor_si512(k[Nr], previous)));
  chain = nextChain;
}

template <std::size_t Nr>
TERVANE_VAES512 void DecryptRounds(const uint32_t* decKey, const uint8_t* vector, uint8_t* data,
                                   std::size_t blocks) {
  platform::NoteStackDepth();
  __m512i k[Nr + 1];
#pragma GCC unroll 15
  for (std::size_t r = 0; r <= Nr; ++r) {
    k[r] = Broadcast4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(decKey + 4 * r)));
  }
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vector));
  for (; blocks >= 32; blocks -= 32, data += 512) DecryptGroup<Nr, 8>(k, chain, data);
  for (; blocks >= 4; blocks -= 4, data += 64) DecryptGroup<Nr, 1>(k, chain, data);
  if (blocks == 0) return;
  // One to three blocks left: masked loads and stores touch only those.
  const auto mask = static_cast<__mmask8>((1u << (2 * blocks)) - 1);
  const __m512i c = _mm512_maskz_loadu_epi64(mask, data);
  __m512i x = _mm512_xor_si512(c, k[0]);
#pragma GCC unroll 15
  for (std::size_t r = 1; r < Nr; ++r) x = _mm512_aesdec_epi128(x, k[r]);
  const __m512i previous = PreviousOfFirst(c, chain);
  _mm512_mask_storeu_epi64(data, mask,
                           _mm512_aesdeclast_epi128(x, _mm512_xor_si512(k[Nr], previous)));
}

}  // namespace

void Vaes512DecryptCbc(int nr, const uint32_t* decKey, const uint8_t* vector, uint8_t* data,
                       std::size_t blocks) {
  WithRoundCount(nr, [&](auto rounds) {
    DecryptRounds<decltype(rounds)::value>(decKey, vector, data, blocks);
  });
}

}  // namespace tervane
