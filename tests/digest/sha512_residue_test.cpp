// SPDX-License-Identifier: Apache-2.0
// The message schedule of a SHA-512 compression is as private as the
// message it comes from (a password being hashed, say), and the AVX-512
// path zeroes what it keeps of it on the stack before it returns, in its
// short runs while the rounds read it for the last time. Checked by
// painting the stack, compressing a random message, and scanning the area
// for any 8 consecutive bytes of a schedule word W[t] or of W[t] + K[t], on
// every run length. In 64-bit code only: with eight vector registers the
// window of schedule words cannot stay in registers, and its spilled copies
// stay behind (as they do on the AVX2 path), which this does not cover.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/bytes.h"
#include "common/cpu_features.h"
#include "digest/sha512_blocks.h"
#include "digest/sha512_paths.h"
#include "support/residue.h"

namespace tervane::test {
namespace {

uint64_t SmallSigma0(uint64_t x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
uint64_t SmallSigma1(uint64_t x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }

// W[t] and W[t] + K[t] of every block, as the paths store them (host order).
SecretWindows ScheduleSecrets(const uint8_t* blocks, std::size_t count) {
  SecretWindows secrets;
  for (std::size_t b = 0; b < count; ++b) {
    uint64_t w[80];
    for (std::size_t t = 0; t < 80; ++t) {
      w[t] = t < 16 ? load_be64(blocks + 128 * b + 8 * t)
                    : SmallSigma1(w[t - 2]) + w[t - 7] + SmallSigma0(w[t - 15]) + w[t - 16];
      const uint64_t words[2] = {w[t], w[t] + kSha512RoundConstants[t]};
      secrets.Add(reinterpret_cast<const uint8_t*>(words), sizeof words[0]);
      secrets.Add(reinterpret_cast<const uint8_t*>(words + 1), sizeof words[1]);
    }
  }
  return secrets;
}

struct Compression {
  Sha512BlocksFunction compress;
  const uint8_t* blocks;
  std::size_t count;
};

int Compress(void* context) {
  const Compression& run = *static_cast<const Compression*>(context);
  uint64_t state[8] = {};
  run.compress(state, run.blocks, run.count);
  return 1;
}

TEST(Sha512Residue, Avx512LeavesNoScheduleWordOnTheStack) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "32-bit code";
  if ((cpu::Detected() & kAvx512Features) != kAvx512Features) {
    GTEST_SKIP() << "this processor has no AVX-512";
  }
  std::mt19937 random(512);
  std::vector<uint8_t> message(kMaxRunBlocks * 128);
  for (std::size_t count = 1; count <= kMaxRunBlocks; ++count) {
    for (uint8_t& byte : message) byte = static_cast<uint8_t>(random());
    Compression run{Sha512BlocksAvx512, message.data(), count};
    const Residue residue = CallAndCapture(&Compress, &run);
    const std::vector<std::size_t> found =
        ScheduleSecrets(message.data(), count).FindIn(residue.stack);
    EXPECT_TRUE(found.empty()) << count << " blocks: " << found.size()
                               << " schedule runs, the first "
                               << (found.empty() ? 0 : residue.stack.size() - found.front())
                               << " bytes below the caller's frame";
    // The compression's schedule lies inside the area scanned.
    EXPECT_GT(residue.depthUsed, 2560u) << count << " blocks";
  }
}

// The scan finds a schedule that is left behind.
__attribute__((noinline)) int LeaveScheduleOnStack(void* context) {
  const Compression& run = *static_cast<const Compression*>(context);
  volatile uint64_t w[16];
  for (std::size_t t = 0; t < 16; ++t) w[t] = load_be64(run.blocks + 8 * t);
  return static_cast<int>(w[0] & 1);
}

TEST(Sha512Residue, TheScanFindsALeftSchedule) {
  std::vector<uint8_t> message(128);
  std::mt19937 random(1);
  for (uint8_t& byte : message) byte = static_cast<uint8_t>(random());
  Compression run{nullptr, message.data(), 1};
  const Residue residue = CallAndCapture(&LeaveScheduleOnStack, &run);
  EXPECT_FALSE(ScheduleSecrets(message.data(), 1).FindIn(residue.stack).empty());
}

}  // namespace
}  // namespace tervane::test
