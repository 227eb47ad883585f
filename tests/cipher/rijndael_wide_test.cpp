// SPDX-License-Identifier: Apache-2.0
// The 192- and 256-bit block paths on AES instructions, called directly with
// the portable engine's round keys: known answers, agreement with the
// portable engine for every wide shape and length, exact buffer bounds, and
// no key material left in vector registers or on the stack.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cipher/aes.h"
#include "cipher/cipher_vectors.h"
#include "cipher/rijndael_reference.h"
#include "cipher/rijndael_wide_ni.h"
#include "common/cpu_features.h"
#include "support/guarded_buffer.h"
#include "support/hex.h"

namespace tervane::test {
namespace {

using WideCbc = void (*)(int, int, const uint32_t*, const uint8_t*, uint8_t*, std::size_t);

struct WidePath {
  const char* name;
  uint32_t features;
  WideCbc encrypt;
  WideCbc decrypt;
};

const WidePath kPaths[] = {
    {"sse", cpu::kSSSE3 | cpu::kSSE41 | cpu::kAESNI, RijndaelWideEncryptCbcSse,
     RijndaelWideDecryptCbcSse},
    {"vbmi",
     cpu::kAESNI | cpu::kAVX512F | cpu::kAVX512BW | cpu::kAVX512VL | cpu::kAVX512VBMI | cpu::kVAES,
     RijndaelWideEncryptCbcVbmi, RijndaelWideDecryptCbcVbmi},
};

// The engine's schedule for one key: what the dispatch hands the paths.
struct Schedule {
  int nb = 0;
  int nr = 0;
  uint32_t encrypt[120] = {};
  uint32_t decrypt[120] = {};
};

Schedule ScheduleFor(int nb, const Bytes& key) {
  CAES engine;
  engine.SetKey(nb, static_cast<int>(key.size() / 4), key.data());
  Schedule s;
  s.nb = nb;
  s.nr = engine.m_nRounds;
  std::memcpy(s.encrypt, engine.m_adwEncKey, sizeof s.encrypt);
  std::memcpy(s.decrypt, engine.m_adwDecKey, sizeof s.decrypt);
  engine.WipeKeyState();
  return s;
}

// The engine on its tables (AES-NI switched off while it runs), whatever
// path the dispatch would take for it.
Bytes Portable(bool encrypt, int nb, const Bytes& key, const Bytes& vector, Bytes data) {
  const uint32_t off = cpu::Detected() & ~cpu::Enabled();
  cpu::Disable(off | cpu::kAESNI);
  CAES engine;
  engine.SetKey(nb, static_cast<int>(key.size() / 4), key.data());
  const auto length = static_cast<uint32_t>(data.size());
  EXPECT_EQ(encrypt ? engine.EncryptCBC(vector.data(), data.data(), length)
                    : engine.DecryptCBC(vector.data(), data.data(), length),
            1);
  cpu::Disable(off);
  return data;
}

Bytes RandomBytes(std::mt19937& random, std::size_t size) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

class WideBlockPath : public testing::TestWithParam<WidePath> {
 protected:
  void SetUp() override {
    if (!cpu::Has(GetParam().features)) {
      GTEST_SKIP() << "this CPU (or the feature switch) offers no " << GetParam().name << " path";
    }
  }

  // Runs the path over data in place and returns the result.
  Bytes Run(bool encrypt, const Schedule& s, const Bytes& vector, Bytes data) const {
    const WideCbc run = encrypt ? GetParam().encrypt : GetParam().decrypt;
    run(s.nb, s.nr, encrypt ? s.encrypt : s.decrypt, vector.data(), data.data(),
        data.size() / (4 * s.nb));
    return data;
  }
};

// Single blocks under a zero vector: the Rijndael tables, the individual
// vectors and the NESSIE sets, for the 6- and 8-word blocks.
TEST_P(WideBlockPath, RijndaelKnownAnswers) {
  std::vector<RijndaelVector> vectors = LoadVariableKeyAndTextVectors();
  for (std::vector<RijndaelVector> more : {LoadIndividualVectors(), LoadNessieVectors()}) {
    vectors.insert(vectors.end(), more.begin(), more.end());
  }
  int checked = 0;
  for (const RijndaelVector& v : vectors) {
    if (v.blockWords == 4) continue;
    const Schedule s = ScheduleFor(v.blockWords, v.key);
    const Bytes zero(std::size_t{4} * v.blockWords, 0);
    ASSERT_EQ(ToHex(Run(true, s, zero, v.plaintext)), ToHex(v.ciphertext)) << v.where;
    ASSERT_EQ(ToHex(Run(false, s, zero, v.ciphertext)), ToHex(v.plaintext)) << v.where;
    ++checked;
  }
  EXPECT_GT(checked, 3000);
}

// Every wide shape, 1 to 64 blocks, buffer and vector at odd addresses, in
// place: the same bytes as the portable engine, and not one byte written
// outside the buffer.
TEST_P(WideBlockPath, AgreesWithThePortableEngine) {
  std::mt19937 random(192256);
  constexpr std::size_t kGuard = 40;
  for (int nb : {6, 8}) {
    for (int nk : {4, 6, 8}) {
      const Bytes key = RandomBytes(random, std::size_t{4} * nk);
      const Schedule s = ScheduleFor(nb, key);
      for (std::size_t blocks = 1; blocks <= 64; ++blocks) {
        const std::size_t size = blocks * 4 * nb;
        const std::size_t offset = 1 + 2 * (blocks % 8);  // odd
        const Bytes plain = RandomBytes(random, size);
        const Bytes vector = RandomBytes(random, std::size_t{4} * nb);
        const std::string where = std::to_string(nb) + "/" + std::to_string(nk) + ", " +
                                  std::to_string(blocks) + " blocks";
        for (const bool encrypt : {true, false}) {
          const Bytes expected = Portable(encrypt, nb, key, vector, plain);
          Bytes buffer = RandomBytes(random, offset + size + kGuard);
          const Bytes before = buffer;
          Bytes oddVector(1 + vector.size());
          std::memcpy(oddVector.data() + 1, vector.data(), vector.size());
          std::memcpy(buffer.data() + offset, plain.data(), size);
          const WideCbc run = encrypt ? GetParam().encrypt : GetParam().decrypt;
          run(nb, s.nr, encrypt ? s.encrypt : s.decrypt, oddVector.data() + 1,
              buffer.data() + offset, blocks);
          ASSERT_EQ(ToHex(Bytes(buffer.begin() + offset, buffer.begin() + offset + size)),
                    ToHex(expected))
              << where << (encrypt ? " encrypt" : " decrypt");
          ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + offset, before.begin()))
              << where << ": wrote before the buffer";
          ASSERT_TRUE(std::equal(buffer.begin() + offset + size, buffer.end(),
                                 before.begin() + offset + size))
              << where << ": wrote after the buffer";
        }
      }
    }
  }
}

// A buffer that ends where an inaccessible page begins: no block load or
// store may reach past the last block (a 24-byte block is not a vector size).
TEST_P(WideBlockPath, ReadsAndWritesNothingPastTheBuffer) {
  std::mt19937 random(24);
  for (int nb : {6, 8}) {
    const Bytes key = RandomBytes(random, 32);
    const Schedule s = ScheduleFor(nb, key);
    for (std::size_t blocks : {1, 3, 9}) {
      const std::size_t size = blocks * 4 * nb;
      const Bytes plain = RandomBytes(random, size);
      const Bytes vector = RandomBytes(random, std::size_t{4} * nb);
      GuardedBuffer data(size);
      GuardedBuffer guardedVector(vector.size());
      std::memcpy(guardedVector.data(), vector.data(), vector.size());
      for (const bool encrypt : {true, false}) {
        std::memcpy(data.data(), plain.data(), size);
        const WideCbc run = encrypt ? GetParam().encrypt : GetParam().decrypt;
        run(nb, s.nr, encrypt ? s.encrypt : s.decrypt, guardedVector.data(), data.data(), blocks);
        EXPECT_EQ(ToHex(Bytes(data.data(), data.data() + size)),
                  ToHex(Portable(encrypt, nb, key, vector, plain)))
            << nb << " words, " << blocks << " blocks";
      }
    }
  }
}

TEST_P(WideBlockPath, ZeroBlocksTouchNothing) {
  const Schedule s = ScheduleFor(8, Bytes(32, 7));
  const Bytes vector(32, 1);
  Bytes data(32, 0x5A);
  GetParam().encrypt(8, s.nr, s.encrypt, vector.data(), data.data(), 0);
  GetParam().decrypt(8, s.nr, s.decrypt, vector.data(), data.data(), 0);
  EXPECT_EQ(data, Bytes(32, 0x5A));
}

// --- Key material after the call --------------------------------------------

// The vector registers as a call left them. Before the call every register
// is filled with a marker, so that one the callee must preserve (and so
// restores) reads as the marker: after a sound call each 16 bytes read as
// zero or as the marker, never as anything else.
#if defined(__x86_64__)
constexpr int kLowRegisters = 16;
#else
constexpr int kLowRegisters = 8;
#endif

struct VectorRegisters {
  alignas(32) uint8_t ymm[32][32];
  int count = 0;
};

alignas(32) const uint8_t kMarker[32] = {
    0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
    0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};

__attribute__((noinline, target("avx"))) void CallAndDump(void (*call)(void*), void* context,
                                                          bool evexRegisters,
                                                          VectorRegisters& out) {
  asm volatile(
      "vmovdqu (%0), %%ymm0\n\t"
      "vmovdqa %%ymm0, %%ymm1\n\t"
      "vmovdqa %%ymm0, %%ymm2\n\t"
      "vmovdqa %%ymm0, %%ymm3\n\t"
      "vmovdqa %%ymm0, %%ymm4\n\t"
      "vmovdqa %%ymm0, %%ymm5\n\t"
      "vmovdqa %%ymm0, %%ymm6\n\t"
      "vmovdqa %%ymm0, %%ymm7\n\t"
#if defined(__x86_64__)
      "vmovdqa %%ymm0, %%ymm8\n\t"
      "vmovdqa %%ymm0, %%ymm9\n\t"
      "vmovdqa %%ymm0, %%ymm10\n\t"
      "vmovdqa %%ymm0, %%ymm11\n\t"
      "vmovdqa %%ymm0, %%ymm12\n\t"
      "vmovdqa %%ymm0, %%ymm13\n\t"
      "vmovdqa %%ymm0, %%ymm14\n\t"
      "vmovdqa %%ymm0, %%ymm15\n\t"
#endif
      :
      : "r"(kMarker)
      : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#if defined(__x86_64__)
        ,
        "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#endif
  );
#if defined(__x86_64__)
  if (evexRegisters) {
    asm volatile(
        "vmovdqu64 (%0), %%ymm16\n\t"
        "vmovdqa64 %%ymm16, %%ymm17\n\t"
        "vmovdqa64 %%ymm16, %%ymm18\n\t"
        "vmovdqa64 %%ymm16, %%ymm19\n\t"
        "vmovdqa64 %%ymm16, %%ymm20\n\t"
        "vmovdqa64 %%ymm16, %%ymm21\n\t"
        "vmovdqa64 %%ymm16, %%ymm22\n\t"
        "vmovdqa64 %%ymm16, %%ymm23\n\t"
        "vmovdqa64 %%ymm16, %%ymm24\n\t"
        "vmovdqa64 %%ymm16, %%ymm25\n\t"
        "vmovdqa64 %%ymm16, %%ymm26\n\t"
        "vmovdqa64 %%ymm16, %%ymm27\n\t"
        "vmovdqa64 %%ymm16, %%ymm28\n\t"
        "vmovdqa64 %%ymm16, %%ymm29\n\t"
        "vmovdqa64 %%ymm16, %%ymm30\n\t"
        "vmovdqa64 %%ymm16, %%ymm31\n\t"
        :
        : "r"(kMarker)
        : "memory");
  }
#endif
#if !defined(__x86_64__)
  (void)evexRegisters;  // 32-bit mode has no ymm16-31
#endif
  call(context);
  asm volatile(
      "vmovdqu %%ymm0, 0(%0)\n\t"
      "vmovdqu %%ymm1, 32(%0)\n\t"
      "vmovdqu %%ymm2, 64(%0)\n\t"
      "vmovdqu %%ymm3, 96(%0)\n\t"
      "vmovdqu %%ymm4, 128(%0)\n\t"
      "vmovdqu %%ymm5, 160(%0)\n\t"
      "vmovdqu %%ymm6, 192(%0)\n\t"
      "vmovdqu %%ymm7, 224(%0)\n\t"
#if defined(__x86_64__)
      "vmovdqu %%ymm8, 256(%0)\n\t"
      "vmovdqu %%ymm9, 288(%0)\n\t"
      "vmovdqu %%ymm10, 320(%0)\n\t"
      "vmovdqu %%ymm11, 352(%0)\n\t"
      "vmovdqu %%ymm12, 384(%0)\n\t"
      "vmovdqu %%ymm13, 416(%0)\n\t"
      "vmovdqu %%ymm14, 448(%0)\n\t"
      "vmovdqu %%ymm15, 480(%0)\n\t"
#endif
      :
      : "r"(out.ymm)
      : "memory");
  out.count = kLowRegisters;
#if defined(__x86_64__)
  if (evexRegisters) {
    asm volatile(
        "vmovdqu64 %%ymm16, 512(%0)\n\t"
        "vmovdqu64 %%ymm17, 544(%0)\n\t"
        "vmovdqu64 %%ymm18, 576(%0)\n\t"
        "vmovdqu64 %%ymm19, 608(%0)\n\t"
        "vmovdqu64 %%ymm20, 640(%0)\n\t"
        "vmovdqu64 %%ymm21, 672(%0)\n\t"
        "vmovdqu64 %%ymm22, 704(%0)\n\t"
        "vmovdqu64 %%ymm23, 736(%0)\n\t"
        "vmovdqu64 %%ymm24, 768(%0)\n\t"
        "vmovdqu64 %%ymm25, 800(%0)\n\t"
        "vmovdqu64 %%ymm26, 832(%0)\n\t"
        "vmovdqu64 %%ymm27, 864(%0)\n\t"
        "vmovdqu64 %%ymm28, 896(%0)\n\t"
        "vmovdqu64 %%ymm29, 928(%0)\n\t"
        "vmovdqu64 %%ymm30, 960(%0)\n\t"
        "vmovdqu64 %%ymm31, 992(%0)\n\t"
        :
        : "r"(out.ymm)
        : "memory");
    out.count = 32;
  }
#endif
}

struct CallContext {
  WideCbc run;
  const Schedule* schedule;
  bool encrypt;
  const uint8_t* vector;
  uint8_t* data;
  std::size_t blocks;
};

void CallPath(void* raw) {
  const auto& c = *static_cast<CallContext*>(raw);
  c.run(c.schedule->nb, c.schedule->nr, c.encrypt ? c.schedule->encrypt : c.schedule->decrypt,
        c.vector, c.data, c.blocks);
}

// The 16-byte pieces of the round keys: what a leftover copy would show.
std::vector<Bytes> KeyPieces(const Schedule& s, bool encrypt) {
  const auto* words = reinterpret_cast<const uint8_t*>(encrypt ? s.encrypt : s.decrypt);
  std::vector<Bytes> pieces;
  for (int round = 0; round <= s.nr; ++round) {
    const uint8_t* k = words + 4 * s.nb * round;
    pieces.emplace_back(k, k + 16);
    pieces.emplace_back(k + 16, k + 4 * s.nb);  // columns 4..nb-1
  }
  return pieces;
}

bool Contains(const uint8_t* hay, std::size_t size, const Bytes& needle) {
  for (std::size_t i = 0; i + needle.size() <= size; ++i) {
    if (std::memcmp(hay + i, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

// Reads the stack below the caller: where the call just before left its
// frames. The empty asm stands for whatever wrote there, so that the
// compiler keeps the (deliberate) read of memory this function never set.
__attribute__((noinline)) bool StackBelowHoldsAny(const std::vector<Bytes>& needles) {
  uint8_t area[16384];
  asm volatile("" : : "r"(area) : "memory");
  static uint8_t copy[sizeof area];
  std::memcpy(copy, area, sizeof area);
  for (const Bytes& n : needles)
    if (Contains(copy, sizeof copy, n)) return true;
  return false;
}

__attribute__((noinline)) void ClearStackBelow() {
  volatile uint8_t area[16384];
  for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0;
}

TEST_P(WideBlockPath, LeavesNoKeyInVectorRegistersOrOnTheStack) {
#ifdef TERVANE_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizer's stack frames are not the plain build's";
#endif
  std::mt19937 random(7);
  for (int nb : {6, 8}) {
    for (int nk : {4, 8}) {
      const Schedule s = ScheduleFor(nb, RandomBytes(random, std::size_t{4} * nk));
      for (const bool encrypt : {true, false}) {
        for (std::size_t blocks : {1, 13}) {
          Bytes data = RandomBytes(random, blocks * 4 * nb);
          const Bytes vector = RandomBytes(random, std::size_t{4} * nb);
          CallContext c{encrypt ? GetParam().encrypt : GetParam().decrypt,
                        &s,
                        encrypt,
                        vector.data(),
                        data.data(),
                        blocks};
          const std::string where = std::to_string(nb) + "/" + std::to_string(nk) +
                                    (encrypt ? " encrypt " : " decrypt ") + std::to_string(blocks);
          const std::vector<Bytes> pieces = KeyPieces(s, encrypt);
          const bool avx = (cpu::Detected() & cpu::kAVX) != 0;
          const bool evex = (cpu::Detected() & cpu::kAVX512F) != 0;
          VectorRegisters registers;
          // Nothing between the call and the look at the stack may use it.
          ClearStackBelow();
          if (avx) {
            CallAndDump(CallPath, &c, evex, registers);
          } else {
            CallPath(&c);  // (no such machine runs the tests today)
          }
          const bool onStack = StackBelowHoldsAny(pieces);
          EXPECT_FALSE(onStack) << where;
          // Per 16-byte half: a callee-saved xmm register (Windows x64) is
          // restored in its low half only.
          const Bytes zero(16, 0);
          const Bytes marker(kMarker, kMarker + 16);
          for (int r = 0; r < registers.count; ++r) {
            for (int half = 0; half < 2; ++half) {
              const Bytes value(registers.ymm[r] + 16 * half, registers.ymm[r] + 16 * half + 16);
              EXPECT_TRUE(value == zero || value == marker)
                  << where << ": ymm" << r << " holds " << ToHex(value);
            }
          }
        }
      }
    }
  }
}

// --- A 32-bit caller's stack --------------------------------------------------

#if defined(__i386__)
// Calls call(context) with the stack pointer 4 bytes off 16-byte alignment,
// as a 32-bit Windows caller may (its ABI promises 4-byte alignment only).
__attribute__((noinline, target("sse2"))) void CallWithStackOffBy4(void (*call)(void*),
                                                                   void* context) {
  asm volatile(
      "mov %%esp, %%esi\n\t"
      "and $-16, %%esp\n\t"
      "sub $8, %%esp\n\t"
      "push %%edi\n\t"
      "call *%%ebx\n\t"
      "mov %%esi, %%esp\n\t"
      :
      : "b"(call), "D"(context)
      : "eax", "ecx", "edx", "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
        "xmm6", "xmm7");
}

// A legacy SSE instruction faults on a misaligned stack operand: the paths
// must not assume more alignment than the caller gives.
TEST_P(WideBlockPath, RunsOnAStackAlignedTo4Bytes) {
  std::mt19937 random(4);
  for (int nb : {6, 8}) {
    for (int nk : {4, 8}) {
      const Bytes key = RandomBytes(random, std::size_t{4} * nk);
      const Schedule s = ScheduleFor(nb, key);
      const Bytes plain = RandomBytes(random, std::size_t{4} * nb * 13);
      const Bytes vector = RandomBytes(random, std::size_t{4} * nb);
      for (const bool encrypt : {true, false}) {
        Bytes data = plain;
        CallContext c{encrypt ? GetParam().encrypt : GetParam().decrypt,
                      &s,
                      encrypt,
                      vector.data(),
                      data.data(),
                      13};
        CallWithStackOffBy4(CallPath, &c);
        EXPECT_EQ(ToHex(data), ToHex(Portable(encrypt, nb, key, vector, plain)))
            << nb << "/" << nk << (encrypt ? " encrypt" : " decrypt");
      }
    }
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Paths, WideBlockPath, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<WidePath>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tervane::test
