// SPDX-License-Identifier: Apache-2.0
// Whether VAES computes in every lane what AES-NI computes on one block.
// Emulators have got this wrong: qemu 7.2 takes the upper lane of a 256-bit
// VAESENC/VAESDEC from the lower lane's state. Run on such a machine the
// VAES paths would hand back wrong plaintext without a sign, so each width
// is checked once, on constants, before the dispatch trusts it.
#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "cipher/aes_ni.h"

namespace tervane {

namespace {

// Four different blocks and four different keys.
void FillLanes(uint8_t (&state)[64], uint8_t (&key)[64]) {
  for (std::size_t i = 0; i < 64; ++i) {
    state[i] = static_cast<uint8_t>(i * 7 + 1);
    key[i] = static_cast<uint8_t>(i * 13 + 5);
  }
}

// One block of each instruction the VAES paths use, through AES-NI.
__attribute__((target("aes,sse2"))) void ExpectedLanes(const uint8_t* state, const uint8_t* key,
                                                       std::size_t lanes, uint8_t* out) {
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 16 * lane));
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16 * lane));
    const __m128i results[4] = {_mm_aesenc_si128(x, k), _mm_aesenclast_si128(x, k),
                                _mm_aesdec_si128(x, k), _mm_aesdeclast_si128(x, k)};
    for (std::size_t op = 0; op < 4; ++op) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 * op + 16 * lane), results[op]);
    }
  }
}

__attribute__((target("aes,vaes,avx2"))) void Vaes256Lanes(const uint8_t* state, const uint8_t* key,
                                                           uint8_t* out) {
  for (std::size_t half = 0; half < 2; ++half) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + 32 * half));
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + 32 * half));
    const __m256i results[4] = {_mm256_aesenc_epi128(x, k), _mm256_aesenclast_epi128(x, k),
                                _mm256_aesdec_epi128(x, k), _mm256_aesdeclast_epi128(x, k)};
    for (std::size_t op = 0; op < 4; ++op) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * op + 32 * half), results[op]);
    }
  }
}

__attribute__((target("aes,vaes,avx512f"))) void Vaes512Lanes(const uint8_t* state,
                                                              const uint8_t* key, uint8_t* out) {
  const __m512i x = _mm512_loadu_si512(state);
  const __m512i k = _mm512_loadu_si512(key);
  _mm512_storeu_si512(out, _mm512_aesenc_epi128(x, k));
  _mm512_storeu_si512(out + 64, _mm512_aesenclast_epi128(x, k));
  _mm512_storeu_si512(out + 128, _mm512_aesdec_epi128(x, k));
  _mm512_storeu_si512(out + 192, _mm512_aesdeclast_epi128(x, k));
}

bool Agrees(void (*vectorLanes)(const uint8_t*, const uint8_t*, uint8_t*)) {
  uint8_t state[64];
  uint8_t key[64];
  uint8_t expected[256];
  uint8_t actual[256];
  FillLanes(state, key);
  ExpectedLanes(state, key, 4, expected);
  vectorLanes(state, key, actual);
  return std::memcmp(expected, actual, sizeof expected) == 0;
}

// 0 while unchecked, then 1 (agrees) or 2.
std::atomic<int> g_nVaes256{0};
std::atomic<int> g_nVaes512{0};

bool CheckedOnce(std::atomic<int>& verdict,
                 void (*vectorLanes)(const uint8_t*, const uint8_t*, uint8_t*)) {
  int known = verdict.load(std::memory_order_relaxed);
  if (known == 0) {
    known = Agrees(vectorLanes) ? 1 : 2;
    verdict.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

}  // namespace

bool Vaes256Agrees() { return CheckedOnce(g_nVaes256, Vaes256Lanes); }

bool Vaes512Agrees() { return CheckedOnce(g_nVaes512, Vaes512Lanes); }

}  // namespace tervane
