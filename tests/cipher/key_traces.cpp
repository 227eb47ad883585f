// SPDX-License-Identifier: Apache-2.0
#include "cipher/key_traces.h"

#include <cstring>

#include "common/cpu_features.h"

namespace tervane::test {

namespace {

#if defined(__x86_64__)
// The number of vector registers the capture routines store when AVX-512 is absent: sixteen in
// 64-bit mode, eight otherwise.
constexpr int kRegisters = 16;
#else
constexpr int kRegisters = 8;
#endif

// 32 registers of 64 bytes at most (zmm0-31).
alignas(64) unsigned char g_registers[32 * 64];
// Set by CaptureVectorRegisters and read by CapturedRegistersHold; while both are zero, before any
// capture, the search finds nothing.
int g_registerCount = 0;
int g_registerBytes = 0;

// Stores the low 16 bytes of each register at a 16-byte stride; the asm names no vector register
// as clobbered, and the memory clobber makes later reads of g_registers see the stores.
__attribute__((noinline)) void CaptureXmm() {
  __asm__ __volatile__(
      "movdqu %%xmm0, 0(%0)\n\tmovdqu %%xmm1, 16(%0)\n\tmovdqu %%xmm2, 32(%0)\n\t"
      "movdqu %%xmm3, 48(%0)\n\tmovdqu %%xmm4, 64(%0)\n\tmovdqu %%xmm5, 80(%0)\n\t"
      "movdqu %%xmm6, 96(%0)\n\tmovdqu %%xmm7, 112(%0)\n\t"
#if defined(__x86_64__)
      "movdqu %%xmm8, 128(%0)\n\tmovdqu %%xmm9, 144(%0)\n\tmovdqu %%xmm10, 160(%0)\n\t"
      "movdqu %%xmm11, 176(%0)\n\tmovdqu %%xmm12, 192(%0)\n\tmovdqu %%xmm13, 208(%0)\n\t"
      "movdqu %%xmm14, 224(%0)\n\tmovdqu %%xmm15, 240(%0)\n\t"
#endif
      :
      : "r"(g_registers)
      : "memory");
}

// Stores each register at a 32-byte stride; it needs AVX, so it is called only when the processor
// reports it.
__attribute__((noinline)) void CaptureYmm() {
  __asm__ __volatile__(
      "vmovdqu %%ymm0, 0(%0)\n\tvmovdqu %%ymm1, 32(%0)\n\tvmovdqu %%ymm2, 64(%0)\n\t"
      "vmovdqu %%ymm3, 96(%0)\n\tvmovdqu %%ymm4, 128(%0)\n\tvmovdqu %%ymm5, 160(%0)\n\t"
      "vmovdqu %%ymm6, 192(%0)\n\tvmovdqu %%ymm7, 224(%0)\n\t"
#if defined(__x86_64__)
      "vmovdqu %%ymm8, 256(%0)\n\tvmovdqu %%ymm9, 288(%0)\n\tvmovdqu %%ymm10, 320(%0)\n\t"
      "vmovdqu %%ymm11, 352(%0)\n\tvmovdqu %%ymm12, 384(%0)\n\tvmovdqu %%ymm13, 416(%0)\n\t"
      "vmovdqu %%ymm14, 448(%0)\n\tvmovdqu %%ymm15, 480(%0)\n\t"
#endif
      :
      : "r"(g_registers)
      : "memory");
}

// Stores each register at a 64-byte stride; the 64-bit build stores zmm0 through zmm31, so the
// last ends at 1984 + 64 = 2048 bytes, the size of g_registers.
__attribute__((noinline)) void CaptureZmm() {
  __asm__ __volatile__(
      "vmovdqu64 %%zmm0, 0(%0)\n\tvmovdqu64 %%zmm1, 64(%0)\n\tvmovdqu64 %%zmm2, 128(%0)\n\t"
      "vmovdqu64 %%zmm3, 192(%0)\n\tvmovdqu64 %%zmm4, 256(%0)\n\tvmovdqu64 %%zmm5, 320(%0)\n\t"
      "vmovdqu64 %%zmm6, 384(%0)\n\tvmovdqu64 %%zmm7, 448(%0)\n\t"
#if defined(__x86_64__)
      "vmovdqu64 %%zmm8, 512(%0)\n\tvmovdqu64 %%zmm9, 576(%0)\n\tvmovdqu64 %%zmm10, 640(%0)\n\t"
      "vmovdqu64 %%zmm11, 704(%0)\n\tvmovdqu64 %%zmm12, 768(%0)\n\tvmovdqu64 %%zmm13, 832(%0)\n\t"
      "vmovdqu64 %%zmm14, 896(%0)\n\tvmovdqu64 %%zmm15, 960(%0)\n\t"
      "vmovdqu64 %%zmm16, 1024(%0)\n\tvmovdqu64 %%zmm17, 1088(%0)\n\t"
      "vmovdqu64 %%zmm18, 1152(%0)\n\tvmovdqu64 %%zmm19, 1216(%0)\n\t"
      "vmovdqu64 %%zmm20, 1280(%0)\n\tvmovdqu64 %%zmm21, 1344(%0)\n\t"
      "vmovdqu64 %%zmm22, 1408(%0)\n\tvmovdqu64 %%zmm23, 1472(%0)\n\t"
      "vmovdqu64 %%zmm24, 1536(%0)\n\tvmovdqu64 %%zmm25, 1600(%0)\n\t"
      "vmovdqu64 %%zmm26, 1664(%0)\n\tvmovdqu64 %%zmm27, 1728(%0)\n\t"
      "vmovdqu64 %%zmm28, 1792(%0)\n\tvmovdqu64 %%zmm29, 1856(%0)\n\t"
      "vmovdqu64 %%zmm30, 1920(%0)\n\tvmovdqu64 %%zmm31, 1984(%0)\n\t"
#endif
      :
      : "r"(g_registers)
      : "memory");
}

// Whether 16 bytes at p are words[i..i+3] for some i.
bool HoldsFourWords(const unsigned char* p, const std::vector<uint32_t>& words) {
  // Written as i + 4 <= size so that fewer than four words gives false rather than an unsigned
  // wrap; with 44 words, the start runs from word 0 to word 40.
  for (std::size_t i = 0; i + 4 <= words.size(); ++i) {
    if (std::memcmp(p, &words[i], 16) == 0) return true;
  }
  return false;
}

}  // namespace

// Picks the widest capture the processor reports, so the upper parts of wider registers are
// searched as well.
__attribute__((noinline)) void CaptureVectorRegisters() {
  // What the processor has: a switched-off path cannot have used more, and
  // the upper parts may still hold what an earlier run left.
  const uint32_t detected = cpu::Detected();
  if ((detected & cpu::kAVX512F) != 0) {
    CaptureZmm();
    // zmm16 to zmm31 exist only in 64-bit mode, so the 32-bit build captures eight.
    g_registerCount = kRegisters == 16 ? 32 : 8;
    g_registerBytes = 64;
  } else if ((detected & cpu::kAVX) != 0) {
    CaptureYmm();
    g_registerCount = kRegisters;
    g_registerBytes = 32;
  } else {
    CaptureXmm();
    g_registerCount = kRegisters;
    g_registerBytes = 16;
  }
}

bool CapturedRegistersHold(const std::vector<uint32_t>& words) {
  for (int r = 0; r < g_registerCount; ++r) {
    // Each register is searched in 16-byte lanes; for example, register 3 captured 32 bytes wide
    // is searched at offsets 96 and 112.
    for (int lane = 0; lane < g_registerBytes; lane += 16) {
      if (HoldsFourWords(g_registers + std::ptrdiff_t{r} * g_registerBytes + lane, words))
        return true;
    }
  }
  return false;
}

// Kept out of line so that the alloca area lies below this call's caller, where the frames of
// earlier calls from that caller were.
__attribute__((noinline)) bool StackBelowHolds(const std::vector<uint32_t>& words,
                                               std::size_t bytes) {
  // The empty asm takes the area and clobbers memory, so the compiler must really load the
  // leftover bytes that memcmp reads.
  auto* area = static_cast<unsigned char*>(__builtin_alloca(bytes));
  // The area holds whatever the calls before this one left there.
  __asm__ __volatile__("" : : "r"(area) : "memory");
  // Windows of 8 bytes start at every 4-byte step; when bytes is below 8 nothing is searched and
  // the result is false.
  for (std::size_t at = 0; at + 8 <= bytes; at += 4) {
    // Any two adjacent words count as a hit; a list of fewer than two words never matches.
    for (std::size_t i = 0; i + 2 <= words.size(); ++i) {
      if (std::memcmp(area + at, &words[i], 8) == 0) return true;
    }
  }
  return false;
}

}  // namespace tervane::test
