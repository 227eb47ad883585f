// SPDX-License-Identifier: Apache-2.0
// Rijndael with 6- and 8-column blocks on AVX-512 VBMI and VAES: the whole
// state in one ymm register, columns 0-3 in its low lane and 4-7 (4-5) in its
// high lane. One vpermb applies the byte permutation of
// rijndael_wide_permutation.h across both lanes, after which one 256-bit
// VAESENC/VAESDEC runs the round on both.
#include <immintrin.h>

// GCC 12's vpermb intrinsic starts from _mm256_undefined_si256(), which its
// own flow analysis then reports as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstddef>
#include <cstdint>

#include "cipher/rijndael_wide_ni.h"
#include "cipher/rijndael_wide_permutation.h"
#include "platform/platform.h"

// The entry points. A 32-bit Windows caller may keep the stack only 4-byte
// aligned, while GCC places SSE memory operands in 16-byte stack slots:
// realign on entry.
#define WIDE_VBMI_ENTRY                                                    \
  __attribute__((target("avx512f,avx512vl,avx512bw,avx512vbmi,vaes,aes"))) \
  __attribute__((force_align_arg_pointer))
#define WIDE_VBMI \
  __attribute__((target("avx512f,avx512vl,avx512bw,avx512vbmi,vaes,aes"), always_inline)) inline

namespace tervane {

namespace {

struct PermuteIndex {
  alignas(32) uint8_t source[32];
};

constexpr PermuteIndex MakeIndex(int nb, bool inverse) {
  const wide::BytePermutation p = wide::MakePermutation(nb, inverse);
  PermuteIndex index{};
  for (int i = 0; i < 32; ++i) index.source[i] = p.source[i];
  return index;
}

template <int Nb, bool Inverse>
constexpr PermuteIndex kIndex = MakeIndex(Nb, Inverse);

// A 6-column block is 24 bytes: masked loads and stores touch no more.
constexpr __mmask32 kSixColumns = 0x00FFFFFF;

template <int Nb>
WIDE_VBMI __m256i LoadBlock(const uint8_t* p) {
  if constexpr (Nb == 8) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_maskz_loadu_epi8(kSixColumns, p);
}

template <int Nb>
WIDE_VBMI void StoreBlock(uint8_t* p, __m256i b) {
  if constexpr (Nb == 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), b);
  } else {
    _mm256_mask_storeu_epi8(p, kSixColumns, b);
  }
}

// Round keys are read from the schedule where they are used: no copy of
// them is made that could be left on the stack.
template <int Nb>
WIDE_VBMI __m256i RoundKey(const uint32_t* keys, int round) {
  return LoadBlock<Nb>(reinterpret_cast<const uint8_t*>(keys + std::size_t(Nb) * round));
}

template <int Nb, bool Inverse>
WIDE_VBMI __m256i Permute(__m256i x) {
  return _mm256_permutexvar_epi8(
      _mm256_load_si256(reinterpret_cast<const __m256i*>(kIndex<Nb, Inverse>.source)), x);
}

template <int Nb, int Nr>
WIDE_VBMI void EncryptCbc(const uint32_t* keys, const uint8_t* vector, uint8_t* data,
                          std::size_t blocks) {
  platform::NoteStackDepth();
  __m256i chain = LoadBlock<Nb>(vector);
  // Each block's plaintext is read before the block ahead of it is written:
  // a 6-column store's 32-byte reach overlaps the next block's load, which
  // would otherwise wait for it and join the chain (1.16x, measured).
  __m256i plain = blocks != 0 ? LoadBlock<Nb>(data) : chain;
  for (; blocks != 0; --blocks, data += std::size_t{4} * Nb) {
    __m256i x = plain ^ chain ^ RoundKey<Nb>(keys, 0);
    if (blocks > 1) plain = LoadBlock<Nb>(data + std::size_t{4} * Nb);
#pragma GCC unroll 16
    for (int round = 1; round < Nr; ++round) {
      x = _mm256_aesenc_epi128(Permute<Nb, false>(x), RoundKey<Nb>(keys, round));
    }
    chain = _mm256_aesenclast_epi128(Permute<Nb, false>(x), RoundKey<Nb>(keys, Nr));
    StoreBlock<Nb>(data, chain);
  }
}

// N blocks at once; previous is the ciphertext block before the first.
// Written back last to first, so that each block's predecessor is still
// ciphertext when it is read.
template <int Nb, int Nr, int N>
WIDE_VBMI void DecryptBlocks(const uint32_t* keys, const uint8_t* previous, uint8_t* data) {
  constexpr int kBytes = 4 * Nb;
  __m256i x[N];
  const __m256i first = RoundKey<Nb>(keys, 0);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) x[i] = LoadBlock<Nb>(data + std::size_t(i) * kBytes) ^ first;
#pragma GCC unroll 16
  for (int round = 1; round < Nr; ++round) {
    const __m256i k = RoundKey<Nb>(keys, round);
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) x[i] = _mm256_aesdec_epi128(Permute<Nb, true>(x[i]), k);
  }
  const __m256i last = RoundKey<Nb>(keys, Nr);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) x[i] = _mm256_aesdeclast_epi128(Permute<Nb, true>(x[i]), last);
#pragma GCC unroll 8
  for (int i = N - 1; i > 0; --i) {
    StoreBlock<Nb>(data + std::size_t(i) * kBytes,
                   x[i] ^ LoadBlock<Nb>(data + std::size_t(i - 1) * kBytes));
  }
  StoreBlock<Nb>(data, x[0] ^ LoadBlock<Nb>(previous));
}

// Blocks in flight: 32 ymm registers in 64-bit mode, 8 in 32-bit mode.
constexpr int kParallel = sizeof(void*) == 8 ? 8 : 4;

// CBC decryption runs back to front: every block's chain value is the
// ciphertext block before it, still in the buffer, so none is carried in
// registers (or spilled) from one batch to the next. The vector is used last;
// the engine hands over its own copy, read before any block is written.
template <int Nb, int Nr>
WIDE_VBMI void DecryptCbc(const uint32_t* keys, const uint8_t* vector, uint8_t* data,
                          std::size_t blocks) {
  platform::NoteStackDepth();
  constexpr std::size_t kBytes = std::size_t{4} * Nb;
  for (; blocks >= kParallel; blocks -= kParallel) {
    uint8_t* batch = data + (blocks - kParallel) * kBytes;
    DecryptBlocks<Nb, Nr, kParallel>(keys, batch == data ? vector : batch - kBytes, batch);
  }
  for (; blocks != 0; --blocks) {
    uint8_t* block = data + (blocks - 1) * kBytes;
    DecryptBlocks<Nb, Nr, 1>(keys, block == data ? vector : block - kBytes, block);
  }
}

// Key and chain material must not outlive the call in vector registers:
// vzeroall clears ymm0-15, the EVEX-only ymm16-31 need their own zeroing.
// Its own copy, forced inline into the entry points, not the library's
// WipeVectorRegisters(): under the Windows x64 convention xmm6-15 are
// callee-saved, so a called wipe would save the round keys in them to its
// stack and put them back (the wide-path test caught it on win64).
__attribute__((target("avx512f,avx512vl"), always_inline)) inline void WipeYmmRegisters() {
  asm volatile(
      "vzeroall\n\t"
#if defined(__x86_64__)
      "vpxord %%ymm16, %%ymm16, %%ymm16\n\t"
      "vpxord %%ymm17, %%ymm17, %%ymm17\n\t"
      "vpxord %%ymm18, %%ymm18, %%ymm18\n\t"
      "vpxord %%ymm19, %%ymm19, %%ymm19\n\t"
      "vpxord %%ymm20, %%ymm20, %%ymm20\n\t"
      "vpxord %%ymm21, %%ymm21, %%ymm21\n\t"
      "vpxord %%ymm22, %%ymm22, %%ymm22\n\t"
      "vpxord %%ymm23, %%ymm23, %%ymm23\n\t"
      "vpxord %%ymm24, %%ymm24, %%ymm24\n\t"
      "vpxord %%ymm25, %%ymm25, %%ymm25\n\t"
      "vpxord %%ymm26, %%ymm26, %%ymm26\n\t"
      "vpxord %%ymm27, %%ymm27, %%ymm27\n\t"
      "vpxord %%ymm28, %%ymm28, %%ymm28\n\t"
      "vpxord %%ymm29, %%ymm29, %%ymm29\n\t"
      "vpxord %%ymm30, %%ymm30, %%ymm30\n\t"
      "vpxord %%ymm31, %%ymm31, %%ymm31\n\t"
#endif
      :
      :
      : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#if defined(__x86_64__)
        ,
        "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17",
        "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
        "xmm28", "xmm29", "xmm30", "xmm31"
#endif
  );
}

}  // namespace

WIDE_VBMI_ENTRY void RijndaelWideEncryptCbcVbmi(int nb, int nr, const uint32_t* roundKeys,
                                                const uint8_t* vector, uint8_t* data,
                                                std::size_t blocks) {
  if (nb == 8) {
    EncryptCbc<8, 14>(roundKeys, vector, data, blocks);
  } else if (nr == 14) {
    EncryptCbc<6, 14>(roundKeys, vector, data, blocks);
  } else {
    EncryptCbc<6, 12>(roundKeys, vector, data, blocks);
  }
  WipeYmmRegisters();
}

WIDE_VBMI_ENTRY void RijndaelWideDecryptCbcVbmi(int nb, int nr, const uint32_t* roundKeys,
                                                const uint8_t* vector, uint8_t* data,
                                                std::size_t blocks) {
  if (nb == 8) {
    DecryptCbc<8, 14>(roundKeys, vector, data, blocks);
  } else if (nr == 14) {
    DecryptCbc<6, 14>(roundKeys, vector, data, blocks);
  } else {
    DecryptCbc<6, 12>(roundKeys, vector, data, blocks);
  }
  WipeYmmRegisters();
}

}  // namespace tervane
