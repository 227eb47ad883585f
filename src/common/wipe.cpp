#include "common/wipe.h"

#include <cstring>

#include "common/cpu_features.h"

namespace tervane {

void SecureZero(void* memory, std::size_t size) {
  std::memset(memory, 0, size);
  // The empty asm takes the pointer and clobbers memory, so the compiler must
  // assume the zeroes are observed and cannot elide the memset.
  __asm__ __volatile__("" : : "r"(memory) : "memory");
}

namespace {

// One frame of the given size, right below the caller's, zeroed; used in
// steps so that a small wipe does not pay for a large one.
template <std::size_t kBytes>
__attribute__((noinline)) void ZeroFrame() {
  unsigned char area[kBytes];
  SecureZero(area, sizeof area);
}

#if defined(__x86_64__) || defined(__i386__)
// VZEROALL clears all of ZMM0-15 (YMM0-7 and ZMM0-7 in 32-bit mode); the
// AVX-512 registers 16-31 need an EVEX write, which clears the whole register.
__attribute__((target("avx512f"))) void ZeroAvx512Registers() {
#if defined(__x86_64__)
  __asm__ __volatile__(
      "vzeroall\n\t"
      "vpxord %%xmm16, %%xmm16, %%xmm16\n\tvpxord %%xmm17, %%xmm17, %%xmm17\n\t"
      "vpxord %%xmm18, %%xmm18, %%xmm18\n\tvpxord %%xmm19, %%xmm19, %%xmm19\n\t"
      "vpxord %%xmm20, %%xmm20, %%xmm20\n\tvpxord %%xmm21, %%xmm21, %%xmm21\n\t"
      "vpxord %%xmm22, %%xmm22, %%xmm22\n\tvpxord %%xmm23, %%xmm23, %%xmm23\n\t"
      "vpxord %%xmm24, %%xmm24, %%xmm24\n\tvpxord %%xmm25, %%xmm25, %%xmm25\n\t"
      "vpxord %%xmm26, %%xmm26, %%xmm26\n\tvpxord %%xmm27, %%xmm27, %%xmm27\n\t"
      "vpxord %%xmm28, %%xmm28, %%xmm28\n\tvpxord %%xmm29, %%xmm29, %%xmm29\n\t"
      "vpxord %%xmm30, %%xmm30, %%xmm30\n\tvpxord %%xmm31, %%xmm31, %%xmm31"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20",
        "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30",
        "xmm31");
#else
  __asm__ __volatile__("vzeroall"
                       :
                       :
                       : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#endif
}

__attribute__((target("avx"))) void ZeroAvxRegisters() {
#if defined(__x86_64__)
  __asm__ __volatile__("vzeroall"
                       :
                       :
                       : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                         "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#else
  __asm__ __volatile__("vzeroall"
                       :
                       :
                       : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#endif
}

__attribute__((target("sse2"))) void ZeroSseRegisters() {
  __asm__ __volatile__(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#if defined(__x86_64__)
  __asm__ __volatile__(
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\t"
      "pxor %%xmm11, %%xmm11\n\tpxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\t"
      "pxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
      :
      :
      : "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}
#endif

}  // namespace

void WipeStackBelow(std::size_t bytes) {
  if (bytes <= 4096) {
    ZeroFrame<4096>();
  } else if (bytes <= 16384) {
    ZeroFrame<16384>();
  } else {
    ZeroFrame<65536>();
  }
}

void WipeVectorRegisters() {
#if defined(__x86_64__) || defined(__i386__)
  // Detected, not Enabled: registers a switched-off path never used are
  // cleared all the same, at no extra cost.
  const uint32_t features = cpu::Detected();
  if ((features & cpu::kAVX512F) != 0) {
    ZeroAvx512Registers();
  } else if ((features & cpu::kAVX) != 0) {
    ZeroAvxRegisters();
  } else {
    ZeroSseRegisters();
  }
#endif
}

}  // namespace tervane
