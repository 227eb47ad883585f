// SPDX-License-Identifier: Apache-2.0
// SHA-512 with the message schedule in AVX2 registers and the rounds in
// general registers with BMI2's rorx, after Intel's "Fast SHA-512
// Implementations on Intel Architecture Processors" (Guilford et al., 2012):
// each 256-bit register holds two consecutive schedule words of two blocks
// (one 128-bit lane per block), since W[t] and W[t+1] never depend on each
// other. The schedule's own dependency chain is long, so the next two
// blocks' schedule is formed between the rounds of the current two, where
// it overlaps with them. 32-bit code runs the rounds in vector registers
// as well (see below).
#include <immintrin.h>

#include "common/aligned_scratch.h"
#include "common/wipe.h"
#include "digest/sha512_blocks.h"
#include "digest/sha512_rounds.h"

#define TERVANE_AVX2 __attribute__((target("avx2,bmi2")))

namespace tervane {

namespace {

template <int n>
TERVANE_AVX2 inline __m256i Rotr(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

TERVANE_AVX2 inline __m256i SmallSigma0(__m256i x) {
  return _mm256_xor_si256(_mm256_xor_si256(Rotr<1>(x), Rotr<8>(x)), _mm256_srli_epi64(x, 7));
}

TERVANE_AVX2 inline __m256i SmallSigma1(__m256i x) {
  return _mm256_xor_si256(_mm256_xor_si256(Rotr<19>(x), Rotr<61>(x)), _mm256_srli_epi64(x, 6));
}

// The rounds in the low 64-bit lane of vector registers, for 32-bit code,
// whose general registers are 32 bits wide: there each 64-bit addition and
// rotation of the scalar rounds takes two to four instructions, and SSE2's
// 64-bit lanes take one or three. In 64-bit code the scalar rounds measure
// faster, so they stay there.
constexpr bool kNarrowRegisters = sizeof(void*) == 4;

template <int n>
TERVANE_AVX2 inline __m128i Rotr(__m128i x) {
  return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n));
}

TERVANE_AVX2 inline __m128i Xor3(__m128i x, __m128i y, __m128i z) {
  return _mm_xor_si128(_mm_xor_si128(x, y), z);
}

TERVANE_AVX2 inline __m128i BigSigma0(__m128i x) {
  return Xor3(Rotr<28>(x), Rotr<34>(x), Rotr<39>(x));
}

TERVANE_AVX2 inline __m128i BigSigma1(__m128i x) {
  return Xor3(Rotr<14>(x), Rotr<18>(x), Rotr<41>(x));
}

// One round, the new e landing in d and the new a in h (as in
// sha512_rounds.h); wk points at W[t] + K[t].
TERVANE_AVX2 inline __attribute__((always_inline)) void Round(__m128i a, __m128i b, __m128i c,
                                                              __m128i& d, __m128i e, __m128i f,
                                                              __m128i g, __m128i& h,
                                                              const uint64_t* wk) {
  const __m128i early = _mm_add_epi64(h, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(wk)));
  const __m128i ch = _mm_xor_si128(_mm_and_si128(_mm_xor_si128(f, g), e), g);
  const __m128i maj = _mm_or_si128(_mm_and_si128(a, b), _mm_and_si128(_mm_or_si128(a, b), c));
  // Σ1 comes last to both sums, so that one addition follows it.
  const __m128i sigma1 = BigSigma1(e);
  const __m128i t1 = _mm_add_epi64(_mm_add_epi64(early, ch), sigma1);
  d = _mm_add_epi64(_mm_add_epi64(d, _mm_add_epi64(early, ch)), sigma1);
  h = _mm_add_epi64(_mm_add_epi64(t1, maj), BigSigma0(a));
}

// The eighty rounds of one block, added into state; wk as in EightRounds.
template <int kPairStride>
TERVANE_AVX2 inline __attribute__((always_inline)) void EightyRounds(uint64_t state[8],
                                                                     const uint64_t* wk) {
  __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + 0));
  __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + 1));
  __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + 2));
  __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + 3));
  __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + 4));
  __m128i f = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + 5));
  __m128i g = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + 6));
  __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + 7));
  for (int t = 0; t < 80; t += 8, wk += 4 * std::size_t(kPairStride)) {
    Round(a, b, c, d, e, f, g, h, wk);
    Round(h, a, b, c, d, e, f, g, wk + 1);
    Round(g, h, a, b, c, d, e, f, wk + kPairStride);
    Round(f, g, h, a, b, c, d, e, wk + kPairStride + 1);
    Round(e, f, g, h, a, b, c, d, wk + 2 * std::size_t(kPairStride));
    Round(d, e, f, g, h, a, b, c, wk + 2 * std::size_t(kPairStride) + 1);
    Round(c, d, e, f, g, h, a, b, wk + 3 * std::size_t(kPairStride));
    Round(b, c, d, e, f, g, h, a, wk + 3 * std::size_t(kPairStride) + 1);
  }
  const __m128i words[8] = {a, b, c, d, e, f, g, h};
  for (int i = 0; i < 8; ++i) {
    const __m128i sum =
        _mm_add_epi64(words[i], _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + i)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(state + i), sum);
  }
}

// The rounds of one block, in vector or in general registers.
template <bool kVectorRounds, int kPairStride>
TERVANE_AVX2 inline __attribute__((always_inline)) void BlockRounds(uint64_t state[8],
                                                                    const uint64_t* wk) {
  if constexpr (kVectorRounds) {
    EightyRounds<kPairStride>(state, wk);
  } else {
    sha512::EightyRounds<kPairStride>(state, wk);
  }
}

// W[t] + K[t] of two blocks: rounds 2i and 2i+1 of block j at wk[i][j][0..1],
// so each step is one store.
using TwoBlockWords = uint64_t[40][2][2];

// Steps first .. first + n - 1 of the schedule of the blocks at first and
// second; w[i mod 8] holds W[2i] and W[2i+1] of each block. Unrolled, so
// that the ring stays in registers.
TERVANE_AVX2 inline __attribute__((always_inline)) void ScheduleSteps(
    __m256i (&w)[8], const uint8_t* const blocks[2], TwoBlockWords& wk, int first, int n) {
  // Each 64-bit word most significant byte first.
  const __m256i byteSwap = _mm256_set_epi64x(0x08090a0b0c0d0e0f, 0x0001020304050607,
                                             0x08090a0b0c0d0e0f, 0x0001020304050607);
#pragma GCC unroll 40
  for (int i = first; i < first + n; ++i) {
    if (i < 8) {
      const __m256i words = _mm256_inserti128_si256(
          _mm256_castsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[0] + 16 * std::size_t(i)))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[1] + 16 * std::size_t(i))), 1);
      w[i] = _mm256_shuffle_epi8(words, byteSwap);
    } else {
      // W[t] = σ1(W[t-2]) + W[t-7] + σ0(W[t-15]) + W[t-16], for t = 2i, 2i+1.
      const __m256i w16 = w[i % 8];
      const __m256i w15 = _mm256_alignr_epi8(w[(i - 7) % 8], w[i % 8], 8);
      const __m256i w7 = _mm256_alignr_epi8(w[(i - 3) % 8], w[(i - 4) % 8], 8);
      const __m256i w2 = w[(i - 1) % 8];
      w[i % 8] = _mm256_add_epi64(SmallSigma1(w2),
                                  _mm256_add_epi64(w7, _mm256_add_epi64(SmallSigma0(w15), w16)));
    }
    const __m256i k = _mm256_broadcastsi128_si256(_mm_loadu_si128(
        reinterpret_cast<const __m128i*>(kSha512RoundConstants + 2 * std::size_t(i))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wk[i]), _mm256_add_epi64(w[i % 8], k));
  }
}

template <bool kVectorRounds>
TERVANE_AVX2 inline __attribute__((always_inline)) void Blocks(uint64_t state[8],
                                                               const uint8_t* blocks,
                                                               std::size_t count) {
  if (count == 0) return;
  // The schedule's chain of dependent steps is long, so the next two
  // blocks' schedule is formed in two parts, one after the rounds of each
  // block now running, where it overlaps with them. A lone last block is
  // scheduled as a pair with itself.
  AlignedScratch<TwoBlockWords[2]> scratch;
  TwoBlockWords(&wk)[2] = *scratch;
  __m256i w[8];
  const uint8_t* two[2] = {blocks, count >= 2 ? blocks + 128 : blocks};
  ScheduleSteps(w, two, wk[0], 0, 40);
  for (int now = 0;; now ^= 1) {
    const bool pair = count >= 2;
    const bool more = count > 2;
    if (more) {
      two[0] = blocks + 256;
      two[1] = count > 3 ? blocks + 384 : blocks + 256;
    }
    BlockRounds<kVectorRounds, 4>(state, &wk[now][0][0][0]);
    if (more) ScheduleSteps(w, two, wk[now ^ 1], 0, 20);
    if (pair) BlockRounds<kVectorRounds, 4>(state, &wk[now][0][1][0]);
    if (more) ScheduleSteps(w, two, wk[now ^ 1], 20, 20);
    if (!more) break;
    blocks += 256;
    count -= 2;
  }
  SecureZeroObject(wk);
}

}  // namespace

TERVANE_AVX2 void Sha512BlocksAvx2(uint64_t state[8], const uint8_t* blocks, std::size_t count) {
  Blocks<kNarrowRegisters>(state, blocks, count);
}

TERVANE_AVX2 void Sha512BlocksAvx2VectorRounds(uint64_t state[8], const uint8_t* blocks,
                                               std::size_t count) {
  Blocks<true>(state, blocks, count);
}

}  // namespace tervane
