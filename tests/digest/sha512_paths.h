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

// Runs of one to thirteen blocks: a lone block, part and whole groups of
// four, the longest run the short path takes (eight) and the first ones past
// it, where the long path's group loop starts.
constexpr std::size_t kMaxRunBlocks = 13;

}  // namespace tervane::test
