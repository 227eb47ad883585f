// SPDX-License-Identifier: Apache-2.0
#include "support/residue.h"

#include <cstring>

namespace tervane::test {

namespace {

// 64 KiB of stack below the caller's frame is painted and then read back.
constexpr std::size_t kPainted = 64 * 1024;
// After the call, any byte that no longer holds this value was written during the call.
constexpr uint8_t kPaint = 0xA5;

// volatile keeps the store of the area's address, which is read only after Paint's frame has
// ended.
volatile uintptr_t g_paintedStart = 0;
// The copy is taken into static storage so that taking it writes nothing
// below the caller's frame.
uint8_t g_copy[kPainted];
// Room for the most registers captured: 32 registers of 64 bytes each; the stores use unaligned
// moves, so the alignment is not required by them.
alignas(64) uint8_t g_vectors[32 * 64];

// The registers the processor has: 16 in 64-bit mode, 8 in 32-bit mode, 32
// with AVX-512 in 64-bit mode; 16, 32 or 64 bytes wide.
#if defined(__x86_64__)
constexpr int kBaseRegisters = 16;
constexpr int kAvx512Registers = 32;
#else
constexpr int kBaseRegisters = 8;
// AVX-512 adds no registers in 32-bit mode, so the count stays at 8.
constexpr int kAvx512Registers = 8;
#endif

// Each value is the width of one register in bytes, which CallAndCapture uses directly as the
// stride through g_vectors.
enum class VectorWidth { kSse = 16, kAvx = 32, kAvx512 = 64 };

VectorWidth Width() {
  // __builtin_cpu_init must run before __builtin_cpu_supports; the widest supported set wins.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return VectorWidth::kAvx512;
  if (__builtin_cpu_supports("avx")) return VectorWidth::kAvx;
  return VectorWidth::kSse;
}

int RegisterCount(VectorWidth width) {
  return width == VectorWidth::kAvx512 ? kAvx512Registers : kBaseRegisters;
}

// Being noinline, it gets its own frame below CallAndCapture's, so the painted area covers the
// stack that CallAndStore and the called body use next.
__attribute__((noinline)) void Paint() {
  // volatile keeps each store, which would otherwise be dropped as writes to a dead local array.
  volatile uint8_t area[kPainted];
  for (std::size_t i = 0; i < kPainted; ++i) area[i] = kPaint;
  // Kept past this frame on purpose: the area is read after the call.
  g_paintedStart = reinterpret_cast<uintptr_t>(area);
}

// Stores the registers as the call left them; runs before anything else
// after the call, and touches no vector register itself.
#define TERVANE_STORE(insn, reg, off) insn " %%" reg ", " #off "(%0)\n\t"
#if defined(__x86_64__)
// Expands to 16 stores of registers 0 to 15, each at its number times w from the address in %0;
// zmm3, for example, goes to offset 192.
#define TERVANE_STORE_16(insn, pfx, w)                                                            \
  TERVANE_STORE(insn, pfx "0", 0 * w)                                                             \
  TERVANE_STORE(insn, pfx "1", 1 * w)                                                             \
  TERVANE_STORE(insn, pfx "2", 2 * w)                                                             \
  TERVANE_STORE(insn, pfx "3", 3 * w) TERVANE_STORE(insn, pfx "4", 4 * w)                         \
      TERVANE_STORE(insn, pfx "5", 5 * w) TERVANE_STORE(insn, pfx "6", 6 * w)                     \
          TERVANE_STORE(insn, pfx "7", 7 * w) TERVANE_STORE(insn, pfx "8", 8 * w)                 \
              TERVANE_STORE(insn, pfx "9", 9 * w) TERVANE_STORE(insn, pfx "10", 10 * w)           \
                  TERVANE_STORE(insn, pfx "11", 11 * w) TERVANE_STORE(insn, pfx "12", 12 * w)     \
                      TERVANE_STORE(insn, pfx "13", 13 * w) TERVANE_STORE(insn, pfx "14", 14 * w) \
                          TERVANE_STORE(insn, pfx "15", 15 * w)
// Registers 16 to 31, at offsets that continue right after the first sixteen, so g_vectors holds
// all 32 in order.
#define TERVANE_STORE_UPPER_16(insn, pfx, w)                                                      \
  TERVANE_STORE(insn, pfx "16", 16 * w)                                                           \
  TERVANE_STORE(insn, pfx "17", 17 * w)                                                           \
  TERVANE_STORE(insn, pfx "18", 18 * w)                                                           \
  TERVANE_STORE(insn, pfx "19", 19 * w) TERVANE_STORE(insn, pfx "20", 20 * w)                     \
      TERVANE_STORE(insn, pfx "21", 21 * w) TERVANE_STORE(insn, pfx "22", 22 * w)                 \
          TERVANE_STORE(insn, pfx "23", 23 * w) TERVANE_STORE(insn, pfx "24", 24 * w)             \
              TERVANE_STORE(insn, pfx "25", 25 * w) TERVANE_STORE(insn, pfx "26", 26 * w)         \
                  TERVANE_STORE(insn, pfx "27", 27 * w) TERVANE_STORE(insn, pfx "28", 28 * w)     \
                      TERVANE_STORE(insn, pfx "29", 29 * w) TERVANE_STORE(insn, pfx "30", 30 * w) \
                          TERVANE_STORE(insn, pfx "31", 31 * w)
#else
// The 32-bit flavour has only registers 0 to 7, stored the same way.
#define TERVANE_STORE_16(insn, pfx, w)                                        \
  TERVANE_STORE(insn, pfx "0", 0 * w)                                         \
  TERVANE_STORE(insn, pfx "1", 1 * w)                                         \
  TERVANE_STORE(insn, pfx "2", 2 * w)                                         \
  TERVANE_STORE(insn, pfx "3", 3 * w) TERVANE_STORE(insn, pfx "4", 4 * w)     \
      TERVANE_STORE(insn, pfx "5", 5 * w) TERVANE_STORE(insn, pfx "6", 6 * w) \
          TERVANE_STORE(insn, pfx "7", 7 * w)
// Expands to nothing, since there are no upper registers in 32-bit mode.
#define TERVANE_STORE_UPPER_16(insn, pfx, w)
#endif

#if defined(__x86_64__)
// Listing these as clobbered tells the compiler the clears destroy them, so it keeps no value of
// its own in them across the asm.
#define TERVANE_LOW_CLOBBERS                                                               \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#else
#define TERVANE_LOW_CLOBBERS "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#endif

// Clears every vector register first: what the test itself left there (the
// C library's copies use the upper AVX-512 registers) is not the call's.
#define TERVANE_CLEAR(reg) "vpxord %%" reg ", %%" reg ", %%" reg "\n\t"
// (SSE2 named so that the 32-bit flavour may name the registers it clears.)
__attribute__((noinline, target("sse2"))) int CallAndStore(int (*body)(void*), void* context,
                                                           VectorWidth width) {
  // Calling through a volatile pointer means the target is read at run time, so the compiler
  // cannot inline body here or fold it into the surrounding asm.
  int (*volatile call)(void*) = body;
  if (width == VectorWidth::kAvx512) {
#if defined(__x86_64__)
    // vzeroall clears registers 0 to 15 in full, including their AVX-512 bits; registers 16 to 31
    // are outside its reach and are cleared one by one.
    __asm__ __volatile__(
        "vzeroall\n\t" TERVANE_CLEAR("xmm16") TERVANE_CLEAR("xmm17") TERVANE_CLEAR("xmm18")
            TERVANE_CLEAR("xmm19") TERVANE_CLEAR("xmm20") TERVANE_CLEAR("xmm21")
                TERVANE_CLEAR("xmm22") TERVANE_CLEAR("xmm23") TERVANE_CLEAR("xmm24")
                    TERVANE_CLEAR("xmm25") TERVANE_CLEAR("xmm26") TERVANE_CLEAR("xmm27")
                        TERVANE_CLEAR("xmm28") TERVANE_CLEAR("xmm29") TERVANE_CLEAR("xmm30")
                            TERVANE_CLEAR("xmm31")
        :
        :
        : "memory", TERVANE_LOW_CLOBBERS);
#else
    // In 32-bit mode vzeroall alone reaches all eight registers.
    __asm__ __volatile__("vzeroall" : : : "memory", TERVANE_LOW_CLOBBERS);
#endif
  } else if (width == VectorWidth::kAvx) {
    __asm__ __volatile__("vzeroall" : : : "memory", TERVANE_LOW_CLOBBERS);
  } else {
#if defined(__x86_64__)
    // Without AVX there is no vzeroall, so each xmm register is cleared with pxor.
    __asm__ __volatile__(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
        "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
        "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
        "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
        "pxor %%xmm15, %%xmm15"
        :
        :
        : "memory", TERVANE_LOW_CLOBBERS);
#else
    __asm__ __volatile__(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
        "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
        "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7"
        :
        :
        : "memory", TERVANE_LOW_CLOBBERS);
#endif
  }
  // Nothing but the stores below runs between this return and the capture, so the registers hold
  // what the call left.
  const int result = call(context);
  if (width == VectorWidth::kAvx512) {
    // The asm only reads the vector registers, so it declares no vector clobbers; memory is
    // clobbered because it writes g_vectors through %0.
    __asm__ __volatile__(TERVANE_STORE_16("vmovdqu64", "zmm", 64)
                             TERVANE_STORE_UPPER_16("vmovdqu64", "zmm", 64)
                         :
                         : "r"(g_vectors)
                         : "memory");
  } else if (width == VectorWidth::kAvx) {
    __asm__ __volatile__(TERVANE_STORE_16("vmovdqu", "ymm", 32) : : "r"(g_vectors) : "memory");
  } else {
    __asm__ __volatile__(TERVANE_STORE_16("movdqu", "xmm", 16) : : "r"(g_vectors) : "memory");
  }
  return result;
}

}  // namespace

Residue CallAndCapture(int (*body)(void*), void* context) {
  const VectorWidth width = Width();
  Paint();
  const int result = CallAndStore(body, context, width);
  // A plain loop: a library copy would be a call, whose frame lands in the
  // very area being copied.
  const volatile uint8_t* painted = reinterpret_cast<const volatile uint8_t*>(g_paintedStart);
  // Each byte is read through the volatile pointer, so the compiler cannot replace the loop with a
  // memcpy call.
  for (std::size_t i = 0; i < kPainted; ++i) g_copy[i] = painted[i];

  Residue residue;
  residue.result = result;
  residue.stack.assign(g_copy, g_copy + kPainted);
  // With AVX in 64-bit mode this is 32 bytes for each of 16 registers, 512 bytes of g_vectors in
  // all.
  const auto bytes = static_cast<std::size_t>(width);
  for (int r = 0; r < RegisterCount(width); ++r) {
    residue.vectors.emplace_back(g_vectors + r * bytes, g_vectors + (r + 1) * bytes);
  }
  // The area runs from its lowest address up to just below the caller's
  // frame: the first byte the call wrote, counted from the top.
  for (std::size_t i = 0; i < kPainted; ++i) {
    // Index 0 is the lowest address, so the first changed byte is the deepest one written; i =
    // 65000 gives a depth of 536 bytes, and if no byte changed, depthUsed keeps the value Residue
    // starts with.
    if (residue.stack[i] != kPaint) {
      residue.depthUsed = kPainted - i;
      break;
    }
  }
  return residue;
}

void SecretWindows::Add(const uint8_t* bytes, std::size_t size) {
  // Records the run starting at every offset, so runs overlap; input shorter than kWindow adds
  // nothing.
  for (std::size_t i = 0; i + kWindow <= size; ++i) {
    uint64_t window;
    std::memcpy(&window, bytes + i, kWindow);
    m_windows.insert(window);
  }
}

// Returns the offsets of all matching runs in ascending order; a secret longer than kWindow that
// survived intact shows up at several consecutive offsets.
std::vector<std::size_t> SecretWindows::FindIn(const std::vector<uint8_t>& bytes) const {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i + kWindow <= bytes.size(); ++i) {
    uint64_t window;
    std::memcpy(&window, bytes.data() + i, kWindow);
    if (m_windows.count(window) != 0) found.push_back(i);
  }
  return found;
}

// Returns an empty string when no secret run is found anywhere.
std::string DescribeFindings(const Residue& residue, const SecretWindows& secrets) {
  std::string text;
  const std::vector<std::size_t> onStack = secrets.FindIn(residue.stack);
  if (!onStack.empty()) {
    // The first offset is the lowest address, so its distance from the top is the deepest point:
    // offset 65000 of 65536 is reported as 536 bytes.
    text += std::to_string(onStack.size()) + " secret runs on the stack, the first " +
            std::to_string(residue.stack.size() - onStack.front()) +
            " bytes below the caller's frame; ";
  }
  for (std::size_t r = 0; r < residue.vectors.size(); ++r) {
    if (!secrets.FindIn(residue.vectors[r]).empty()) {
      // r is the register's number, in the order the stores captured them.
      text += "vector register " + std::to_string(r) + "; ";
    }
  }
  return text;
}

}  // namespace tervane::test
