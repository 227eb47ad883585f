// SPDX-License-Identifier: Apache-2.0
// SHA-512 with the message schedule of four blocks at a time in AVX-512
// registers (one 128-bit lane per block, two consecutive words in each, as
// W[t] and W[t+1] never depend on each other) and the rounds in general
// registers with BMI2's rorx. AVX-512's vprorq rotates in one instruction
// and vpternlogq takes the three-way xor of σ0 and σ1 in one, so the
// schedule's dependency chain is half as long as with AVX2.
#include <immintrin.h>

#include "common/aligned_scratch.h"
#include "digest/sha512_blocks.h"
#include "digest/sha512_rounds.h"

// GCC 12 takes the deliberately undefined pass-through operand inside its
// AVX-512 intrinsics for an uninitialised variable (a false report).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define TERVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,bmi2")))

namespace tervane {

namespace {

constexpr int kXor3 = 0x96;  // vpternlogq's truth table for a ^ b ^ c

TERVANE_AVX512 inline __m512i SmallSigma0(__m512i x) {
  return _mm512_ternarylogic_epi64(_mm512_ror_epi64(x, 1), _mm512_ror_epi64(x, 8),
                                   _mm512_srli_epi64(x, 7), kXor3);
}

TERVANE_AVX512 inline __m512i SmallSigma1(__m512i x) {
  return _mm512_ternarylogic_epi64(_mm512_ror_epi64(x, 19), _mm512_ror_epi64(x, 61),
                                   _mm512_srli_epi64(x, 6), kXor3);
}

// The rounds in the low 64-bit lane of vector registers, for 32-bit code,
// whose general registers are 32 bits wide: there each 64-bit addition and
// rotation of the scalar rounds takes two to four instructions. vprorq and
// vpternlogq form Σ0 and Σ1 in two dependent steps and Ch and Maj in one
// each. In 64-bit code the scalar rounds measure faster (vector additions
// and rotations take two cycles each here), so they stay there.
constexpr bool kNarrowRegisters = sizeof(void*) == 4;
constexpr int kChoose = 0xCA;    // a ? b : c
constexpr int kMajority = 0xE8;  // at least two of a, b, c

TERVANE_AVX512 inline __m128i BigSigma0(__m128i x) {
  return _mm_ternarylogic_epi64(_mm_ror_epi64(x, 28), _mm_ror_epi64(x, 34), _mm_ror_epi64(x, 39),
                                kXor3);
}

TERVANE_AVX512 inline __m128i BigSigma1(__m128i x) {
  return _mm_ternarylogic_epi64(_mm_ror_epi64(x, 14), _mm_ror_epi64(x, 18), _mm_ror_epi64(x, 41),
                                kXor3);
}

// One round, the new e landing in d and the new a in h (as in
// sha512_rounds.h); wk points at W[t] + K[t].
TERVANE_AVX512 inline __attribute__((always_inline)) void Round(__m128i a, __m128i b, __m128i c,
                                                                __m128i& d, __m128i e, __m128i f,
                                                                __m128i g, __m128i& h,
                                                                const uint64_t* wk) {
  const __m128i early = _mm_add_epi64(h, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(wk)));
  const __m128i ch = _mm_ternarylogic_epi64(e, f, g, kChoose);
  const __m128i sigma1 = BigSigma1(e);
  // Σ1 comes last to both sums, so that one addition follows it.
  const __m128i t1 = _mm_add_epi64(_mm_add_epi64(early, ch), sigma1);
  d = _mm_add_epi64(_mm_add_epi64(d, _mm_add_epi64(early, ch)), sigma1);
  h = _mm_add_epi64(_mm_add_epi64(t1, _mm_ternarylogic_epi64(a, b, c, kMajority)), BigSigma0(a));
}

// The eighty rounds of one block, added into state; wk as in EightRounds.
template <int kPairStride>
TERVANE_AVX512 inline __attribute__((always_inline)) void EightyRounds(uint64_t state[8],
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

TERVANE_AVX512 inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Words 2i and 2i + 1 of each of the four blocks, most significant byte
// first: the schedule's first eight steps.
TERVANE_AVX512 inline __attribute__((always_inline)) __m512i LoadWordPairs(
    const uint8_t* const blocks[4], int i) {
  const __m512i byteSwap =
      _mm512_broadcast_i32x4(_mm_set_epi64x(0x08090a0b0c0d0e0f, 0x0001020304050607));
  __m512i words = _mm512_castsi128_si512(Load128(blocks[0] + 16 * std::size_t(i)));
  words = _mm512_inserti32x4(words, Load128(blocks[1] + 16 * std::size_t(i)), 1);
  words = _mm512_inserti32x4(words, Load128(blocks[2] + 16 * std::size_t(i)), 2);
  words = _mm512_inserti32x4(words, Load128(blocks[3] + 16 * std::size_t(i)), 3);
  return _mm512_shuffle_epi8(words, byteSwap);
}

// W[t] + K[t] of four blocks: rounds 2i and 2i+1 of block j at
// wk[i][j][0..1], so each step is one store.
using FourBlockWords = uint64_t[40][4][2];

// Steps first .. first + n - 1 of the schedule of the four blocks at
// blocks[0..3]; w[i mod 8] holds W[2i] and W[2i+1] of each block.
TERVANE_AVX512 inline __attribute__((always_inline)) void ScheduleSteps(
    __m512i (&w)[8], const uint8_t* const blocks[4], FourBlockWords& wk, int first, int n) {
#pragma GCC unroll 40
  for (int i = first; i < first + n; ++i) {
    if (i < 8) {
      w[i] = LoadWordPairs(blocks, i);
    } else {
      // W[t] = σ1(W[t-2]) + W[t-7] + σ0(W[t-15]) + W[t-16], for t = 2i, 2i+1.
      const __m512i w16 = w[i % 8];
      const __m512i w15 = _mm512_alignr_epi8(w[(i - 7) % 8], w[i % 8], 8);
      const __m512i w7 = _mm512_alignr_epi8(w[(i - 3) % 8], w[(i - 4) % 8], 8);
      const __m512i w2 = w[(i - 1) % 8];
      w[i % 8] = _mm512_add_epi64(SmallSigma1(w2),
                                  _mm512_add_epi64(w7, _mm512_add_epi64(SmallSigma0(w15), w16)));
    }
    const __m512i k = _mm512_broadcast_i32x4(_mm_loadu_si128(
        reinterpret_cast<const __m128i*>(kSha512RoundConstants + 2 * std::size_t(i))));
    _mm512_storeu_si512(wk[i], _mm512_add_epi64(w[i % 8], k));
  }
}

// Step i = 10 j + s of the schedule while the rounds of block j run, with
// the window renamed so that w[s mod 8] holds pair i: s is a constant in the
// unrolled rounds, so the window stays in registers although j varies.
// After the block, RotateWindow renames it for block j + 1.
TERVANE_AVX512 inline __attribute__((always_inline)) void ScheduleStepOfBlock(
    __m512i (&w)[8], const uint8_t* const blocks[4], FourBlockWords& wk, int i, int s) {
  const auto at = [&](int back) -> __m512i& { return w[(s + 8 - back) % 8]; };
  if (i < 8) {
    at(0) = LoadWordPairs(blocks, i);
  } else {
    const __m512i w15 = _mm512_alignr_epi8(at(7), at(0), 8);
    const __m512i w7 = _mm512_alignr_epi8(at(3), at(4), 8);
    at(0) = _mm512_add_epi64(SmallSigma1(at(1)),
                             _mm512_add_epi64(w7, _mm512_add_epi64(SmallSigma0(w15), at(0))));
  }
  const __m512i k = _mm512_broadcast_i32x4(_mm_loadu_si128(
      reinterpret_cast<const __m128i*>(kSha512RoundConstants + 2 * std::size_t(i))));
  _mm512_storeu_si512(wk[i], _mm512_add_epi64(at(0), k));
}

// Step i with the window at fixed places, w[k] holding the pair of step
// i - 8 + k, and shifted by one place after it. Unlike ScheduleStepOfBlock
// it needs no constant step number, so rolled rounds can run it between two
// pairs; the window stays in registers all the same.
TERVANE_AVX512 inline __attribute__((always_inline)) void ScheduleStepShifting(
    __m512i (&w)[8], const uint8_t* const blocks[4], FourBlockWords& wk, int i) {
  __m512i words;
  if (i < 8) {
    words = LoadWordPairs(blocks, i);
  } else {
    // W[t] = σ1(W[t-2]) + W[t-7] + σ0(W[t-15]) + W[t-16], for t = 2i, 2i+1.
    const __m512i w15 = _mm512_alignr_epi8(w[1], w[0], 8);
    const __m512i w7 = _mm512_alignr_epi8(w[5], w[4], 8);
    words = _mm512_add_epi64(SmallSigma1(w[7]),
                             _mm512_add_epi64(w7, _mm512_add_epi64(SmallSigma0(w15), w[0])));
  }
  for (int m = 0; m < 7; ++m) w[m] = w[m + 1];
  w[7] = words;
  const __m512i k = _mm512_broadcast_i32x4(_mm_loadu_si128(
      reinterpret_cast<const __m128i*>(kSha512RoundConstants + 2 * std::size_t(i))));
  _mm512_store_si512(wk[i], _mm512_add_epi64(words, k));
}

// Ten steps move the window by two places modulo eight.
TERVANE_AVX512 inline __attribute__((always_inline)) void RotateWindow(__m512i (&w)[8]) {
  const __m512i first = w[0], second = w[1];
  for (int m = 0; m < 6; ++m) w[m] = w[m + 2];
  w[6] = first;
  w[7] = second;
}

// Zeroes a schedule with 64-byte stores: the library's general wipe (a
// memset) costs more than the rounds of a short message's first group. The
// asm tells the compiler that the zeroes are observed.
TERVANE_AVX512 inline void Wipe(FourBlockWords& words) {
  for (auto& step : words) _mm512_store_si512(step, _mm512_setzero_si512());
  __asm__ __volatile__("" : : "r"(&words) : "memory");
}

// The four blocks from blocks on (fewer than four left: the last one fills
// the unused lanes).
inline void FourBlocks(const uint8_t* blocks, std::size_t count, const uint8_t* (&four)[4]) {
  for (std::size_t j = 0; j < 4; ++j) four[j] = blocks + 128 * (j < count ? j : count - 1);
}

template <bool kVectorRounds>
TERVANE_AVX512 inline __attribute__((always_inline)) void Blocks(uint64_t state[8],
                                                                 const uint8_t* blocks,
                                                                 std::size_t count) {
  if (count == 0) return;
  // The schedule's chain of dependent steps is long, so the next four
  // blocks' schedule is formed while the rounds of the four now running
  // go on, where it overlaps with them: in 64-bit code one step after each
  // eight rounds (the rounds then run at their latency bound, as if the
  // schedule were free: 1.1x of forming it in one burst per block, measured),
  // in 32-bit code, whose rounds are vector work too, ten after each block.
  AlignedScratch<FourBlockWords[2]> scratch;
  FourBlockWords(&wk)[2] = *scratch;
  __m512i w[8];
  const uint8_t* four[4];
  FourBlocks(blocks, count, four);
  int now = 0;
  if constexpr (!kVectorRounds) {
    // The first block's rounds start after the eight steps that load
    // words, and the other thirty-two steps of its group go one per pair of
    // rounds beside them, eight pairs ahead of their use, so that no message
    // waits for the whole chain of forty steps first.
    for (int i = 0; i < 8; ++i) ScheduleStepShifting(w, four, wk[0], i);
    sha512::EightyRounds<8>(state, wk[0][0][0], [&](int pair) TERVANE_AVX512 {
      if (pair < 32) ScheduleStepShifting(w, four, wk[0], pair + 8);
    });
    if (count <= 4) {
      for (std::size_t j = 1; j < count; ++j) sha512::EightyRounds<8>(state, wk[0][0][j]);
      Wipe(wk[0]);
      return;
    }
    // The rest of the first group, the next group's schedule in bursts of
    // ten steps between its blocks.
    FourBlocks(blocks + 512, count - 4, four);
    ScheduleSteps(w, four, wk[1], 0, 10);
#pragma GCC unroll 3
    for (int j = 1; j < 4; ++j) {
      sha512::EightyRounds<8>(state, wk[0][0][j]);
      ScheduleSteps(w, four, wk[1], 10 * j, 10);
    }
    blocks += 512;
    count -= 4;
    now = 1;
  } else {
    ScheduleSteps(w, four, wk[0], 0, 40);
  }
  for (;; now ^= 1) {
    const std::size_t here = count < 4 ? count : 4;
    const bool more = count > 4;
    if (more) FourBlocks(blocks + 512, count - 4, four);
    if constexpr (!kVectorRounds) {
      if (more) {
        // Here all four blocks run; one step of the next four blocks'
        // schedule follows each eight rounds.
#pragma GCC unroll 1
        for (int j = 0; j < 4; ++j) {
          sha512::EightyRounds<8, true>(state, &wk[now][0][j][0], [&](int pair) TERVANE_AVX512 {
            if (pair % 4 == 3)
              ScheduleStepOfBlock(w, four, wk[now ^ 1], 10 * j + pair / 4, pair / 4);
          });
          RotateWindow(w);
        }
      } else {
        for (std::size_t j = 0; j < here; ++j) sha512::EightyRounds<8>(state, &wk[now][0][j][0]);
      }
    } else {
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        if (std::size_t(j) < here) EightyRounds<8>(state, &wk[now][0][j][0]);
        if (more) ScheduleSteps(w, four, wk[now ^ 1], 10 * j, 10);
      }
    }
    if (!more) break;
    blocks += 512;
    count -= 4;
  }
  Wipe(wk[0]);
  Wipe(wk[1]);
}

// Zeroes step i of a schedule: the pair of words it holds for each block.
TERVANE_AVX512 inline void ZeroStep(FourBlockWords& wk, int i) {
  _mm512_store_si512(&wk[0][0][0] + 8 * std::size_t(i), _mm512_setzero_si512());
}

// The rounds of block j of a group whose schedule is in wk. The block that
// reads wk last zeroes each step once its pair of rounds has read it: the
// store port is idle beside the rounds, while zeroing the 2.5 KiB after
// them cost ~4% of a 1-KiB call.
TERVANE_AVX512 inline __attribute__((always_inline)) void RoundsOfBlock(uint64_t state[8],
                                                                        FourBlockWords& wk,
                                                                        std::size_t j, bool last) {
  if (last) {
    sha512::EightyRounds<8>(state, &wk[0][j][0],
                            [&](int pair) TERVANE_AVX512 { ZeroStep(wk, pair); });
  } else {
    sha512::EightyRounds<8>(state, &wk[0][j][0]);
  }
}

// Blocks first..3 of a group whose schedule is in wk, with the schedule of
// the next group (the blocks at four) formed into next beside the first of
// them, one step after each pair of its rounds; the last block zeroes wk
// as it reads it. Each block's work is fixed by its place, so the rolled
// rounds test nothing as they run. Against the steps after every other
// pair of two blocks, behind a count of steps and a last-block test: 1.03x
// on runs of 5, 9 and 32 blocks.
TERVANE_AVX512 inline __attribute__((always_inline)) void GroupBesideNext(
    uint64_t state[8], FourBlockWords& wk, std::size_t first, __m512i (&w)[8],
    const uint8_t* const four[4], FourBlockWords& next) {
  sha512::EightyRounds<8>(state, &wk[0][first][0], [&](int pair) TERVANE_AVX512 {
    ScheduleStepShifting(w, four, next, pair);
  });
  sha512::EightyRounds<8>(state, &wk[0][first + 1][0]);
  if (first == 0) sha512::EightyRounds<8>(state, &wk[0][2][0]);
  RoundsOfBlock(state, wk, 3, true);
}

// Runs of up to 96 blocks (12 KiB), among them every run of a message of
// up to 1 KiB and its padding, and each whole-block update of the
// incremental interface in pieces of 4 or 8 KiB. Here every step of the
// schedule goes between two pairs of the rolled rounds, the window in
// registers: a burst of dependent steps before or between blocks fills the
// vector scheduler and holds up the rounds behind it (forty steps ~45 ns),
// a window in memory costs loads and stores, and unrolled rounds that run
// once a call cost more to decode than they save. The schedules are zeroed
// as they are used for the last time. Blocks, with its unrolled main loop,
// costs ~230 ns more to start and end, and overtakes this path from about
// 110 blocks on (this path at 33 blocks 1.035x, 64 1.01x, 96 1.003x, 128
// 0.997x). A function of its own, so that that loop keeps its layout.
constexpr std::size_t kShortRunBlocks = 96;

TERVANE_AVX512 __attribute__((noinline)) void ShortRun(uint64_t state[8], const uint8_t* blocks,
                                                       std::size_t count) {
  AlignedScratch<FourBlockWords[2]> scratch;
  FourBlockWords(&wk)[2] = *scratch;
  const uint8_t* four[4];
  FourBlocks(blocks, count, four);
  __m512i w[8];
  // The first block's rounds start after the eight steps that load words;
  // the other thirty-two go one after each pair, eight pairs ahead of use.
  for (int i = 0; i < 8; ++i) ScheduleStepShifting(w, four, wk[0], i);
  sha512::EightyRounds<8>(state, wk[0][0][0], [&](int pair) TERVANE_AVX512 {
    if (pair < 32) ScheduleStepShifting(w, four, wk[0], pair + 8);
    if (count == 1) ZeroStep(wk[0], pair);
  });
  std::size_t first = 1;
  int now = 0;
  for (; count > 4; count -= 4, blocks += 512, first = 0, now ^= 1) {
    FourBlocks(blocks + 512, count - 4, four);
    GroupBesideNext(state, wk[now], first, w, four, wk[now ^ 1]);
  }
  for (std::size_t j = first; j < count; ++j) RoundsOfBlock(state, wk[now], j, j == count - 1);
  // The zeroes are observed.
  __asm__ __volatile__("" : : "r"(&wk) : "memory");
}

// Aligned: the unrolled rounds of the main loop are some 9 KiB of code,
// and their speed moved by 5% with where changes elsewhere in the library
// happened to place them (the same code 40 bytes further on: 0.955x).
__attribute__((aligned(64), noinline)) TERVANE_AVX512 void LongRun(uint64_t state[8],
                                                                   const uint8_t* blocks,
                                                                   std::size_t count) {
  Blocks<kNarrowRegisters>(state, blocks, count);
}

}  // namespace

TERVANE_AVX512 void Sha512BlocksAvx512(uint64_t state[8], const uint8_t* blocks,
                                       std::size_t count) {
  // 32-bit code runs its rounds in vector registers, in Blocks only.
  if (!kNarrowRegisters && count <= kShortRunBlocks) {
    if (count > 0) ShortRun(state, blocks, count);
    return;
  }
  LongRun(state, blocks, count);
}

TERVANE_AVX512 void Sha512BlocksAvx512VectorRounds(uint64_t state[8], const uint8_t* blocks,
                                                   std::size_t count) {
  Blocks<true>(state, blocks, count);
}

}  // namespace tervane
