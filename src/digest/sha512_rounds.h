// SPDX-License-Identifier: Apache-2.0
// FIPS 180-2's eighty SHA-512 rounds over a prepared schedule (each W[t]
// with K[t] already added), in general registers. Paths that form the
// schedule in vector registers share it; compiled inside a function that
// targets BMI2, each rotation is one rorx.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace tervane::sha512 {

#define TERVANE_INLINE inline __attribute__((always_inline))

TERVANE_INLINE uint64_t Ch(uint64_t x, uint64_t y, uint64_t z) { return ((y ^ z) & x) ^ z; }
TERVANE_INLINE uint64_t Maj(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | ((x | y) & z); }
TERVANE_INLINE uint64_t BigSigma0(uint64_t x) {
  return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39);
}
TERVANE_INLINE uint64_t BigSigma1(uint64_t x) {
  return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41);
}

// Keeps a partial sum as written: the compiler would otherwise reassociate
// the additions and put the terms that are ready last anywhere in the chain.
TERVANE_INLINE uint64_t Pinned(uint64_t x) {
  __asm__("" : "+r"(x));
  return x;
}

// One round with the eight working words named by their role in it: the
// new e lands in d and the new a in h, so that the caller rotates the names
// instead of moving the words. T1 is summed in the order its terms become
// ready, so that one addition follows Σ1(e), the last of them. Maj(a, b, c)
// is ((a ^ b) & (b ^ c)) ^ b, and this round's a ^ b is the next round's
// b ^ c: bc carries it over.
TERVANE_INLINE void Round(uint64_t a, uint64_t b, uint64_t& d, uint64_t e, uint64_t f, uint64_t g,
                          uint64_t& h, uint64_t wk, uint64_t& bc) {
  const uint64_t t1 = Pinned(Pinned(Pinned(h + wk) + Ch(e, f, g)) + BigSigma1(e));
  d += t1;
  const uint64_t ab = a ^ b;
  const uint64_t maj = (ab & bc) ^ b;
  bc = ab;
  h = Pinned(t1 + maj) + BigSigma0(a);
}

// Eight rounds, t to t + 7; afterwards each name holds its role again.
// bc starts as b ^ c.
// wk holds W[t] + K[t] in pairs: rounds t and t + 1 (t even) read
// wk[kPairStride * (t / 2)] and the word after it, so that a path may
// interleave the pairs of several blocks. afterPair(p) runs after the p-th
// pair of the eight rounds.
template <int kPairStride = 2, typename AfterPair>
TERVANE_INLINE void EightRounds(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d, uint64_t& e,
                                uint64_t& f, uint64_t& g, uint64_t& h, uint64_t& bc,
                                const uint64_t* wk, AfterPair&& afterPair) {
  Round(a, b, d, e, f, g, h, wk[0], bc);
  Round(h, a, c, d, e, f, g, wk[1], bc);
  afterPair(0);
  Round(g, h, b, c, d, e, f, wk[kPairStride], bc);
  Round(f, g, a, b, c, d, e, wk[kPairStride + 1], bc);
  afterPair(1);
  Round(e, f, h, a, b, c, d, wk[2 * std::size_t(kPairStride)], bc);
  Round(d, e, g, h, a, b, c, wk[2 * kPairStride + 1], bc);
  afterPair(2);
  Round(c, d, f, g, h, a, b, wk[3 * std::size_t(kPairStride)], bc);
  Round(b, c, e, f, g, h, a, wk[3 * kPairStride + 1], bc);
  afterPair(3);
}

// The eighty rounds of one block, added into state, eight at a time.
// between(pair) runs after each pair of rounds (pair 0..39), so that a path
// can spread other work, the blocks' schedule, among the rounds, where it
// overlaps with them; with kUnrolled the groups of eight are unrolled, so
// that pair is a constant there.
template <int kPairStride = 2, bool kUnrolled = false, typename Between>
TERVANE_INLINE void EightyRounds(uint64_t state[8], const uint64_t* wk, Between&& between) {
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  uint64_t bc = b ^ c;
  if constexpr (kUnrolled) {
#pragma GCC unroll 10
    for (int group = 0; group < 10; ++group) {
      EightRounds<kPairStride>(
          a, b, c, d, e, f, g, h, bc,
          wk + 4 * std::size_t(kPairStride) * group, [&](int pair) __attribute__((always_inline)) {
            between(4 * group + pair);
          });
    }
  } else {
    for (int group = 0; group < 10; ++group) {
      EightRounds<kPairStride>(
          a, b, c, d, e, f, g, h, bc,
          wk + 4 * std::size_t(kPairStride) * group, [&](int pair) __attribute__((always_inline)) {
            between(4 * group + pair);
          });
    }
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

template <int kPairStride = 2>
TERVANE_INLINE void EightyRounds(uint64_t state[8], const uint64_t* wk) {
  EightyRounds<kPairStride>(state, wk, [](int) __attribute__((always_inline)){});
}

}  // namespace tervane::sha512
