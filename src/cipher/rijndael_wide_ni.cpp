// SPDX-License-Identifier: Apache-2.0
// Rijndael with 6- and 8-column blocks on AES-NI, the state in two xmm
// registers: columns 0-3 and columns 4-7 (4-5 for a 6-column block, the rest
// of that register unused). Before each AESENC/AESDEC the bytes cross between
// the two registers as rijndael_wide_permutation.h describes: per register,
// one pshufb after a pblendvb where the register draws each byte position
// from only one of the two (always so for 8 columns: Gueron's 256-bit
// Rijndael), else a pshufb of each register and an OR.
#include "cipher/rijndael_wide_ni.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cipher/rijndael_wide_permutation.h"
#include "platform/platform.h"

// The entry points. A 32-bit Windows caller may keep the stack only 4-byte
// aligned, while GCC places SSE memory operands in 16-byte stack slots:
// realign on entry.
#define WIDE_SSE_ENTRY \
  __attribute__((target("ssse3,sse4.1,aes"))) __attribute__((force_align_arg_pointer))
#define WIDE_SSE __attribute__((target("ssse3,sse4.1,aes"), always_inline)) inline

namespace tervane {

namespace {

// How one register of the permuted state gathers its 16 bytes.
struct LaneGather {
  alignas(16) uint8_t fromLow[16];   // pshufb of columns 0-3; 0x80 (zero) elsewhere
  alignas(16) uint8_t fromHigh[16];  // pshufb of columns 4-7
  alignas(16) uint8_t takeHigh[16];  // pblendvb mask: 0x80 where the byte comes from columns 4-7
  alignas(16) uint8_t index[16];     // pshufb of the blend
  bool blendable;                    // no byte position wanted from both registers
};

struct StateGather {
  LaneGather lane[2];
};

constexpr StateGather MakeGather(int nb, bool inverse) {
  const wide::BytePermutation p = wide::MakePermutation(nb, inverse);
  StateGather g{};
  for (int lane = 0; lane < 2; ++lane) {
    LaneGather& l = g.lane[lane];
    bool wantedLow[16] = {};
    bool wantedHigh[16] = {};
    for (int i = 0; i < 16; ++i) {
      const int position = 16 * lane + i;
      const int source = p.source[position];
      const bool high = source >= 16;
      l.fromLow[i] = p.used[position] && !high ? static_cast<uint8_t>(source) : 0x80;
      l.fromHigh[i] = p.used[position] && high ? static_cast<uint8_t>(source - 16) : 0x80;
      l.index[i] = p.used[position] ? static_cast<uint8_t>(source % 16) : 0x80;
      if (p.used[position]) (high ? wantedHigh : wantedLow)[source % 16] = true;
    }
    l.blendable = true;
    for (int i = 0; i < 16; ++i) {
      l.takeHigh[i] = wantedHigh[i] ? 0x80 : 0;
      if (wantedLow[i] && wantedHigh[i]) l.blendable = false;
    }
  }
  return g;
}

template <int Nb, bool Inverse>
constexpr StateGather kGather = MakeGather(Nb, Inverse);

static_assert(kGather<8, false>.lane[0].blendable && kGather<8, false>.lane[1].blendable &&
                  kGather<8, true>.lane[0].blendable && kGather<8, true>.lane[1].blendable,
              "an 8-column block permutes with blends alone");

// One block: columns 0-3 and columns 4..Nb-1.
struct Block {
  __m128i low;
  __m128i high;
};

template <int Nb>
WIDE_SSE Block LoadBlock(const uint8_t* p) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (Nb == 8) return {low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))};
  return {low, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16))};
}

template <int Nb>
WIDE_SSE void StoreBlock(uint8_t* p, Block b) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b.low);
  if constexpr (Nb == 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), b.high);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), b.high);
  }
}

// Round r's key: Nb words from word Nb * r of the schedule.
template <int Nb>
WIDE_SSE Block RoundKey(const uint32_t* keys, int round) {
  return LoadBlock<Nb>(reinterpret_cast<const uint8_t*>(keys + Nb * round));
}

WIDE_SSE Block Xor(Block a, Block b) {
  return {_mm_xor_si128(a.low, b.low), _mm_xor_si128(a.high, b.high)};
}

WIDE_SSE __m128i Load16(const uint8_t* table) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(table));
}

// The 32-bit build has 8 xmm registers: too few to hold the permutation
// masks beside the state, and the compiler, hoisting them into registers,
// would spill the state to the stack instead. Hiding where the masks are
// keeps them as memory operands there.
template <typename T>
WIDE_SSE const T* InMemory(const T* p) {
  if constexpr (sizeof(void*) == 4) asm("" : "+r"(p));
  return p;
}

template <int Nb, bool Inverse, int Lane>
WIDE_SSE __m128i GatherLane(Block b) {
  constexpr bool kBlendable = kGather<Nb, Inverse>.lane[Lane].blendable;
  const LaneGather* g = InMemory(&kGather<Nb, Inverse>.lane[Lane]);
  if constexpr (kBlendable) {
    return _mm_shuffle_epi8(_mm_blendv_epi8(b.low, b.high, Load16(g->takeHigh)), Load16(g->index));
  } else {
    return _mm_or_si128(_mm_shuffle_epi8(b.low, Load16(g->fromLow)),
                        _mm_shuffle_epi8(b.high, Load16(g->fromHigh)));
  }
}

template <int Nb, bool Inverse>
WIDE_SSE Block Permute(Block b) {
  return {GatherLane<Nb, Inverse, 0>(b), GatherLane<Nb, Inverse, 1>(b)};
}

template <int Nb>
WIDE_SSE Block EncryptRound(Block x, Block k) {
  x = Permute<Nb, false>(x);
  return {_mm_aesenc_si128(x.low, k.low), _mm_aesenc_si128(x.high, k.high)};
}

template <int Nb>
WIDE_SSE Block EncryptLastRound(Block x, Block k) {
  x = Permute<Nb, false>(x);
  return {_mm_aesenclast_si128(x.low, k.low), _mm_aesenclast_si128(x.high, k.high)};
}

template <int Nb>
WIDE_SSE Block DecryptRound(Block x, Block k) {
  x = Permute<Nb, true>(x);
  return {_mm_aesdec_si128(x.low, k.low), _mm_aesdec_si128(x.high, k.high)};
}

template <int Nb>
WIDE_SSE Block DecryptLastRound(Block x, Block k) {
  x = Permute<Nb, true>(x);
  return {_mm_aesdeclast_si128(x.low, k.low), _mm_aesdeclast_si128(x.high, k.high)};
}

// Each block waits for the one before: one block at a time, round keys
// read from the schedule as they are needed (they do not all fit in xmm
// registers, and a copy would leave them on the stack).
template <int Nb, int Nr>
WIDE_SSE void EncryptCbc(const uint32_t* keys, const uint8_t* vector, uint8_t* data,
                         std::size_t blocks) {
  platform::NoteStackDepth();
  Block chain = LoadBlock<Nb>(vector);
  for (; blocks != 0; --blocks, data += 4 * Nb) {
    Block x = Xor(Xor(LoadBlock<Nb>(data), chain), RoundKey<Nb>(keys, 0));
#pragma GCC unroll 16
    for (int round = 1; round < Nr; ++round) x = EncryptRound<Nb>(x, RoundKey<Nb>(keys, round));
    chain = EncryptLastRound<Nb>(x, RoundKey<Nb>(keys, Nr));
    StoreBlock<Nb>(data, chain);
  }
}

// N blocks at once; previous is the ciphertext block before the first.
// Written back last to first, so that each block's predecessor is still
// ciphertext when it is read.
template <int Nb, int Nr, int N>
WIDE_SSE void DecryptBlocks(const uint32_t* keys, const uint8_t* previous, uint8_t* data) {
  constexpr int kBytes = 4 * Nb;
  Block x[N];
  const Block first = RoundKey<Nb>(keys, 0);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) x[i] = Xor(LoadBlock<Nb>(data + i * kBytes), first);
#pragma GCC unroll 16
  for (int round = 1; round < Nr; ++round) {
    const Block k = RoundKey<Nb>(keys, round);
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) x[i] = DecryptRound<Nb>(x[i], k);
  }
  const Block last = RoundKey<Nb>(keys, Nr);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) x[i] = DecryptLastRound<Nb>(x[i], last);
#pragma GCC unroll 8
  for (int i = N - 1; i > 0; --i) {
    StoreBlock<Nb>(data + i * kBytes, Xor(x[i], LoadBlock<Nb>(data + (i - 1) * kBytes)));
  }
  StoreBlock<Nb>(data, Xor(x[0], LoadBlock<Nb>(previous)));
}

// Blocks in flight: enough to cover AESDEC's latency with 16 xmm registers;
// the 32-bit build has 8 and keeps to one.
constexpr int kParallel = sizeof(void*) == 8 ? 4 : 1;

// CBC decryption runs back to front: every block's chain value is the
// ciphertext block before it, still in the buffer, so none is carried in
// registers (or spilled) from one batch to the next. The vector is used last;
// the engine hands over its own copy, read before any block is written.
template <int Nb, int Nr>
WIDE_SSE void DecryptCbc(const uint32_t* keys, const uint8_t* vector, uint8_t* data,
                         std::size_t blocks) {
  platform::NoteStackDepth();
  constexpr std::size_t kBytes = 4 * Nb;
  for (; blocks >= kParallel; blocks -= kParallel) {
    uint8_t* batch = data + (blocks - kParallel) * kBytes;
    DecryptBlocks<Nb, Nr, kParallel>(keys, batch == data ? vector : batch - kBytes, batch);
  }
  for (; blocks != 0; --blocks) {
    uint8_t* block = data + (blocks - 1) * kBytes;
    DecryptBlocks<Nb, Nr, 1>(keys, block == data ? vector : block - kBytes, block);
  }
}

// Key and chain material must not outlive the call in vector registers.
// Its own copy, forced inline into the entry points, not the library's
// WipeVectorRegisters(): under the Windows x64 convention xmm6-15 are
// callee-saved, so a called wipe would save the round keys in them to its
// stack and put them back (the wide-path test caught it on win64).
__attribute__((target("sse2"), always_inline)) inline void WipeXmmRegisters() {
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\t"
      "pxor %%xmm1, %%xmm1\n\t"
      "pxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\t"
      "pxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\t"
      "pxor %%xmm7, %%xmm7\n\t"
#if defined(__x86_64__)
      "pxor %%xmm8, %%xmm8\n\t"
      "pxor %%xmm9, %%xmm9\n\t"
      "pxor %%xmm10, %%xmm10\n\t"
      "pxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\t"
      "pxor %%xmm13, %%xmm13\n\t"
      "pxor %%xmm14, %%xmm14\n\t"
      "pxor %%xmm15, %%xmm15\n\t"
#endif
      :
      :
      : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#if defined(__x86_64__)
        ,
        "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#endif
  );
}

}  // namespace

WIDE_SSE_ENTRY void RijndaelWideEncryptCbcSse(int nb, int nr, const uint32_t* roundKeys,
                                              const uint8_t* vector, uint8_t* data,
                                              std::size_t blocks) {
  if (nb == 8) {
    EncryptCbc<8, 14>(roundKeys, vector, data, blocks);
  } else if (nr == 14) {
    EncryptCbc<6, 14>(roundKeys, vector, data, blocks);
  } else {
    EncryptCbc<6, 12>(roundKeys, vector, data, blocks);
  }
  WipeXmmRegisters();
}

WIDE_SSE_ENTRY void RijndaelWideDecryptCbcSse(int nb, int nr, const uint32_t* roundKeys,
                                              const uint8_t* vector, uint8_t* data,
                                              std::size_t blocks) {
  if (nb == 8) {
    DecryptCbc<8, 14>(roundKeys, vector, data, blocks);
  } else if (nr == 14) {
    DecryptCbc<6, 14>(roundKeys, vector, data, blocks);
  } else {
    DecryptCbc<6, 12>(roundKeys, vector, data, blocks);
  }
  WipeXmmRegisters();
}

}  // namespace tervane
