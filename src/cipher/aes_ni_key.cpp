// SPDX-License-Identifier: Apache-2.0
// The Rijndael key schedule on AES-NI, for every block and key size: the
// same word recurrence as the portable schedule, four words to a register,
// with SubWord done by AESENCLAST so that no table look-up touches the key
// (RotWord is a byte shuffle, SSSE3).
#include <immintrin.h>

#include <cstddef>

#include "cipher/aes_ni.h"
#include "platform/platform.h"

namespace tervane {

namespace {

#define TERVANE_AESNI __attribute__((target("aes,ssse3")))

TERVANE_AESNI __m128i LoadWords(const uint32_t* from, int count) {
  return count >= 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(from))
                    : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
}

// Stores the first count words of v (count is 2 or more; 2 or 3 store two
// words, the schedule lengths never leave three over).
TERVANE_AESNI void StoreWords(uint32_t* to, __m128i v, int count) {
  if (count >= 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
  } else if (count >= 2) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), v);
  }
}

// With the same word in all four columns ShiftRows moves nothing, so
// AESENCLAST is SubWord in every column, XOR k.
TERVANE_AESNI __m128i SubWordXor(__m128i sameWord, __m128i k) {
  return _mm_aesenclast_si128(sameWord, k);
}

// Column i becomes x0 ^ ... ^ xi: the chain w[j+i] = w[j+i-Nk] ^ w[j+i-1]
// unrolled over four words.
TERVANE_AESNI __m128i PrefixXor(__m128i x) {
  x = _mm_xor_si128(x, _mm_slli_si128(x, 4));
  return _mm_xor_si128(x, _mm_slli_si128(x, 8));
}

// Byte shuffles that put RotWord of one word, bytes (a0, a1, a2, a3) as
// (a1, a2, a3, a0), in every column: of word 3, and of word 1.
TERVANE_AESNI __m128i RotWordOfWord3(__m128i x) {
  return _mm_shuffle_epi8(
      x, _mm_set_epi8(12, 15, 14, 13, 12, 15, 14, 13, 12, 15, 14, 13, 12, 15, 14, 13));
}

TERVANE_AESNI __m128i RotWordOfWord1(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(4, 7, 6, 5, 4, 7, 6, 5, 4, 7, 6, 5, 4, 7, 6, 5));
}

TERVANE_AESNI void ExpandEncryptionKey(int nk, int total, const uint8_t* key,
                                       const uint32_t* roundConst, uint32_t* w) {
  platform::NoteStackDepth();
  // a holds w[j-Nk .. j-Nk+3]; b the words after it (two for Nk 6, four for Nk 8).
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  __m128i b = nk == 8   ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16))
              : nk == 6 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(key + 16))
                        : _mm_setzero_si128();
  StoreWords(w, a, 4);
  if (nk > 4) StoreWords(w + 4, b, nk - 4);
  const __m128i zero = _mm_setzero_si128();
  for (int j = nk, c = 0; j < total; j += nk, ++c) {
    // SubWord(RotWord(w[j-1])) ^ Rcon, in every column.
    const __m128i rcon = _mm_set1_epi32(static_cast<int>(roundConst[c]));
    if (nk == 4) {
      a = _mm_xor_si128(PrefixXor(a), SubWordXor(RotWordOfWord3(a), rcon));
    } else if (nk == 6) {
      a = _mm_xor_si128(PrefixXor(a), SubWordXor(RotWordOfWord1(b), rcon));
      b = _mm_xor_si128(PrefixXor(b), _mm_shuffle_epi32(a, 0xFF));
    } else {
      a = _mm_xor_si128(PrefixXor(a), SubWordXor(RotWordOfWord3(b), rcon));
      // The extra SubWord of 256-bit keys, without RotWord or Rcon.
      b = _mm_xor_si128(PrefixXor(b), SubWordXor(_mm_shuffle_epi32(a, 0xFF), zero));
    }
    const int left = total - j;
    StoreWords(w + j, a, left);
    if (nk > 4 && left > 4) StoreWords(w + j + 4, b, left - 4 < nk - 4 ? left - 4 : nk - 4);
  }
}

// The equivalent inverse cipher's round keys: the rounds in reverse order,
// the inner ones through InvMixColumns (AESIMC works column by column, so
// four words at a time serve any block size).
TERVANE_AESNI void BuildDecryptionKey(int nb, int nr, const uint32_t* enc, uint32_t* dec) {
  platform::NoteStackDepth();
  for (int r = 0; r <= nr; ++r) {
    const uint32_t* from = enc + std::ptrdiff_t{r} * nb;
    uint32_t* to = dec + std::ptrdiff_t{nr - r} * nb;
    for (int j = 0; j < nb; j += 4) {
      const int count = nb - j < 4 ? nb - j : 4;
      __m128i words = LoadWords(from + j, count);
      if (r != 0 && r != nr) words = _mm_aesimc_si128(words);
      StoreWords(to + j, words, count);
    }
  }
}

}  // namespace

void AesNiExpandKey(int nb, int nk, int nr, const uint8_t* key, const uint32_t* roundConst,
                    uint32_t* encKey, uint32_t* decKey) {
  ExpandEncryptionKey(nk, nb * (nr + 1), key, roundConst, encKey);
  if (decKey != nullptr) BuildDecryptionKey(nb, nr, encKey, decKey);
}

}  // namespace tervane
