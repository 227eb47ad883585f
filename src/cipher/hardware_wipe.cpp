// SPDX-License-Identifier: Apache-2.0
#include "cipher/hardware_wipe.h"

#include <immintrin.h>

#include "common/cpu_features.h"
#include "common/wipe.h"
#include "platform/platform.h"

namespace tervane {

namespace {

#if defined(__x86_64__) || defined(__i386__)

#if defined(__x86_64__)
#define TERVANE_XMM_CLOBBERS                                                               \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#else
#define TERVANE_XMM_CLOBBERS "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#endif

__attribute__((target("sse2"))) void ZeroXmm() {
  __asm__ __volatile__(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
#if defined(__x86_64__)
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\t"
      "pxor %%xmm11, %%xmm11\n\tpxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\t"
      "pxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15\n\t"
#endif
      ::
          : TERVANE_XMM_CLOBBERS);
}

// VZEROALL clears all of registers 0-15, the bits above 128 included.
__attribute__((target("avx"))) void ZeroYmm() {
  __asm__ __volatile__("vzeroall" ::: TERVANE_XMM_CLOBBERS);
}

// Registers 16-31 exist only in 64-bit mode, and VZEROALL leaves them.
__attribute__((target("avx512f"))) void ZeroZmmUpperBank() {
#if defined(__x86_64__)
  __asm__ __volatile__(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31\n\t" ::
          : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24",
            "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
#endif
}

// The asm in each loop keeps it from being turned into a call to memset.
__attribute__((target("avx512f"))) void ZeroIn64ByteStores(unsigned char* bytes, std::size_t size) {
  const __m512i zero = _mm512_setzero_si512();
  for (std::size_t at = 0; at + 64 < size; at += 64) {
    __asm__ __volatile__("" : : "r"(at) : "memory");
    _mm512_storeu_si512(bytes + at, zero);
  }
  _mm512_storeu_si512(bytes + size - 64, zero);
}

__attribute__((target("avx"))) void ZeroIn32ByteStores(unsigned char* bytes, std::size_t size) {
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t at = 0; at + 32 < size; at += 32) {
    __asm__ __volatile__("" : : "r"(at) : "memory");
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + at), zero);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + size - 32), zero);
}

#if defined(__x86_64__)
constexpr bool kSse2Baseline = true;
#else
constexpr bool kSse2Baseline = false;
#endif

#endif

}  // namespace

void WipeVectorRegisters() {
#if defined(__x86_64__) || defined(__i386__)
  // What the processor has, not what the switch allows: a path switched off
  // after it ran may still have left its registers filled.
  const uint32_t detected = cpu::Detected();
  if ((detected & cpu::kAVX512F) != 0) ZeroZmmUpperBank();
  if ((detected & cpu::kAVX) != 0) {
    ZeroYmm();
  } else if (kSse2Baseline || (detected & cpu::kAESNI) != 0) {
    // A 32-bit processor without AES-NI may lack SSE2, and then no code of
    // this library touched the registers.
    ZeroXmm();
  }
#endif
}

void ZeroWide(void* memory, std::size_t bytes) {
  auto* at = static_cast<unsigned char*>(memory);
#if defined(__x86_64__) || defined(__i386__)
  // 16-byte stores took a tenth of a 64-byte decrypt for the 960 bytes a
  // new engine zeroes.
  if (cpu::Has(cpu::kAVX512F)) {
    ZeroIn64ByteStores(at, bytes);
    return;
  }
  if (cpu::Has(cpu::kAVX)) {
    ZeroIn32ByteStores(at, bytes);
    return;
  }
#endif
  SecureZero(at, bytes);
}

__attribute__((noinline)) void WipeStackDownTo(uintptr_t low) {
  // From this function's own stack pointer down to low, so that nothing the
  // callees of our caller left is skipped (a leaf function keeps spills
  // below its stack pointer), and downwards so that a stack that grows by
  // guard pages grows in order. Only the return address lies between.
  // The stack pointer moves below the area while it is zeroed (and back):
  // memory below the stack pointer is not the program's to write, and
  // memory checkers such as valgrind report every such store.
#if defined(__x86_64__)
  uintptr_t top;
  __asm__ __volatile__("mov %%rsp, %0" : "=r"(top));
  if (low >= top) return;
  std::size_t bytes = (top - low) & ~std::size_t{15};
  if (bytes == 0) return;
  unsigned char* cursor = nullptr;
  unsigned char* saved = nullptr;
  // With AVX-512 each store zeroes 64 bytes (16-byte stores took a quarter
  // of the time of a 64-byte encrypt), and the last bytes % 64 go in 16-byte
  // stores (the depth is rarely a multiple of 64: 16-byte stores throughout
  // made a 64-byte AES-256 decrypt 10% slower).
  if (cpu::Has(cpu::kAVX512F) && bytes >= 64) {
    std::size_t rest = bytes % 64;
    std::size_t bulk = bytes - rest;
    __asm__ __volatile__(
        "mov %%rsp, %0\n\t"
        "mov %%rsp, %1\n\t"
        "sub %2, %%rsp\n\t"
        "sub %3, %%rsp\n\t"
        "vpxord %%zmm0, %%zmm0, %%zmm0\n\t"
        "1:\n\t"
        "sub $64, %0\n\t"
        "vmovdqu64 %%zmm0, (%0)\n\t"
        "sub $64, %2\n\t"
        "ja 1b\n\t"
        "test %3, %3\n\t"
        "jz 3f\n\t"
        "2:\n\t"
        "sub $16, %0\n\t"
        "vmovdqu %%xmm0, (%0)\n\t"
        "sub $16, %3\n\t"
        "ja 2b\n\t"
        "3:\n\t"
        "mov %1, %%rsp\n\t"
        "vzeroupper\n\t"
        : "=&r"(cursor), "=&r"(saved), "+r"(bulk), "+r"(rest)
        :
        : "xmm0", "memory", "cc");
    return;
  }
  __asm__ __volatile__(
      "mov %%rsp, %0\n\t"
      "mov %%rsp, %1\n\t"
      "sub %2, %%rsp\n\t"
      "pxor %%xmm0, %%xmm0\n\t"
      "1:\n\t"
      "sub $16, %0\n\t"
      "movdqu %%xmm0, (%0)\n\t"
      "sub $16, %2\n\t"
      "ja 1b\n\t"
      "mov %1, %%rsp\n\t"
      : "=&r"(cursor), "=&r"(saved), "+r"(bytes)
      :
      : "xmm0", "memory", "cc");
#elif defined(__i386__)
  uintptr_t top;
  __asm__ __volatile__("mov %%esp, %0" : "=r"(top));
  if (low >= top) return;
  std::size_t bytes = (top - low) & ~std::size_t{3};
  if (bytes == 0) return;
  unsigned char* cursor = nullptr;
  unsigned char* saved = nullptr;
  __asm__ __volatile__(
      "mov %%esp, %0\n\t"
      "mov %%esp, %1\n\t"
      "sub %2, %%esp\n\t"
      "1:\n\t"
      "sub $4, %0\n\t"
      "movl $0, (%0)\n\t"
      "sub $4, %2\n\t"
      "ja 1b\n\t"
      "mov %1, %%esp\n\t"
      : "=&r"(cursor), "=&r"(saved), "+r"(bytes)
      :
      : "memory", "cc");
#else
  (void)low;
#endif
}

__attribute__((noinline)) void WipeCallStack() {
  const uintptr_t deepest = platform::DeepestStackUsed();
  // A mark far from here is not this call's: one a handler's call left
  // when the host jumped out of it (and the handler returned into this
  // call), on another stack perhaps. Nothing is wiped then rather than
  // memory the call never used.
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (deepest == 0 || deepest >= here || here - deepest > platform::kMaxCallDepth) return;
  WipeStackDownTo(deepest - platform::kRedZoneBytes);
}

}  // namespace tervane
