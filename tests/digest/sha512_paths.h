// SPDX-License-Identifier: Apache-2.0
// The SHA-512 compressions the tests call directly: each vector path, and
// the variants with the rounds in vector registers too (32-bit code takes
// those, and not every 32-bit test run has the processor for them).
#pragma once

#include <cstdint>

#include "common/cpu_features.h"
#include "digest/sha512_blocks.h"

namespace tervane::test {

struct Sha512Path {
  const char* name;
  Sha512BlocksFunction compress;
  uint32_t needs;  // the features it runs on
};

constexpr uint32_t kAvx512Features = cpu::kAVX512F | cpu::kAVX512BW | cpu::kAVX512VL | cpu::kBMI2;

inline const Sha512Path kSha512Paths[] = {
    {"avx2", Sha512BlocksAvx2, cpu::kAVX2 | cpu::kBMI2},
    {"avx2, vector rounds", Sha512BlocksAvx2VectorRounds, cpu::kAVX2 | cpu::kBMI2},
    {"avx512", Sha512BlocksAvx512, kAvx512Features},
    {"avx512, vector rounds", Sha512BlocksAvx512VectorRounds, kAvx512Features},
};

// Runs of one to 101 blocks: a lone block, part and whole groups of four,
// the longest run the AVX-512 short path takes (96) and those past it,
// where its long path and its group loop start.
constexpr std::size_t kMaxRunBlocks = 101;

}  // namespace tervane::test
