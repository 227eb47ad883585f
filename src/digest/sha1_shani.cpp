// SPDX-License-Identifier: Apache-2.0
// SHA-1 on the SHA extensions, as Intel's SHA extensions paper (Gulley et
// al., 2013) lays it out: four rounds per sha1rnds4, with the next group's E
// taken from the state before the previous group (sha1nexte), and the
// schedule W16..W79 formed four words at a time by sha1msg1, an xor and
// sha1msg2, a few groups ahead of where the rounds need it.
#include <immintrin.h>

#include <utility>

#include "digest/sha1_blocks.h"

#define TERVANE_SHA_NI __attribute__((target("sha,sse4.1,ssse3")))

namespace tervane {

namespace {

// The rounds keep A in the highest lane, as the instructions want them.
struct Lanes {
  __m128i abcd;
  __m128i e;       // E plus the current group's four message words
  __m128i before;  // abcd before the group now running: gives the next E
  __m128i msg[4];  // W[4g .. 4g+3] in msg[g mod 4]
};

// Rounds 4g to 4g+3, and the schedule work that falls to this group.
template <int g>
TERVANE_SHA_NI inline __attribute__((always_inline)) void FourRounds(Lanes& s) {
  __m128i& current = s.msg[g % 4];
  __m128i& next = s.msg[(g + 1) % 4];
  __m128i& twoAhead = s.msg[(g + 2) % 4];
  __m128i& threeAhead = s.msg[(g + 3) % 4];

  const __m128i e = g == 0 ? _mm_add_epi32(s.e, current) : _mm_sha1nexte_epu32(s.before, current);
  s.before = s.abcd;
  // W[4g+4 .. 4g+7]: finished from the four words just used.
  if (g >= 3 && g <= 18) next = _mm_sha1msg2_epu32(next, current);
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, e, g / 5);
  // W[4g+12 ..]: the first two of its four terms.
  if (g >= 1 && g <= 16) threeAhead = _mm_sha1msg1_epu32(threeAhead, current);
  if (g >= 2 && g <= 17) twoAhead = _mm_xor_si128(twoAhead, current);
}

template <int... g>
TERVANE_SHA_NI inline __attribute__((always_inline)) void EightyRounds(
    Lanes& s, std::integer_sequence<int, g...>) {
  (FourRounds<g>(s), ...);
}

}  // namespace

TERVANE_SHA_NI void Sha1BlocksShaNi(uint32_t hash[5], const uint8_t* blocks, std::size_t count) {
  // Big-endian words, and A..D in the order the instructions keep them.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(hash[4]), 0, 0, 0);

  for (; count > 0; --count, blocks += 64) {
    Lanes s;
    s.abcd = abcd;
    s.e = e;
    s.before = abcd;
    for (int i = 0; i < 4; ++i) {
      s.msg[i] = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
    }
    EightyRounds(s, std::make_integer_sequence<int, 20>{});
    e = _mm_sha1nexte_epu32(s.before, e);
    abcd = _mm_add_epi32(s.abcd, abcd);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_shuffle_epi32(abcd, 0x1B));
  hash[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

}  // namespace tervane
