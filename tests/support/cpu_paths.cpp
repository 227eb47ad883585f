// SPDX-License-Identifier: Apache-2.0
#include "support/cpu_paths.h"

#include "common/cpu_features.h"

namespace tervane::test {

namespace {

// What is off now, whether by the environment or by an earlier Disable.
uint32_t SwitchedOff() { return cpu::Detected() & ~cpu::Enabled(); }

// From the widest paths down: each mask takes away one more family, so every
// combination the engines choose between is reached by one of them.
const uint32_t kMasks[] = {
    0,
    cpu::kAVX512VBMI,
    cpu::kAVX512F,
    cpu::kVAES,
    cpu::kVAES | cpu::kAVX512F,
    cpu::kSHA,
    cpu::kSHA | cpu::kAVX512F,
    cpu::kAVX2,
    cpu::kAVX2 | cpu::kSHA,
    cpu::kAVX,
    cpu::kAVX | cpu::kSHA,
    cpu::kAESNI,
    cpu::kAESNI | cpu::kAVX,
    cpu::kSSE41,
    cpu::kSSSE3,
    0xFFFFFFFFu,
};

}  // namespace

SelectedPath::SelectedPath(uint32_t disable) : m_before(SwitchedOff()) {
  cpu::Disable(m_before | disable);
}

SelectedPath::~SelectedPath() { cpu::Disable(m_before); }

std::vector<PathChoice> DistinctPaths(const std::function<std::string()>& pathName) {
  std::vector<PathChoice> paths;
  for (uint32_t mask : kMasks) {
    SelectedPath selected(mask);
    const std::string name = pathName();
    bool seen = false;
    for (const PathChoice& path : paths) seen = seen || path.name == name;
    if (!seen) paths.push_back(PathChoice{mask, name});
  }
  return paths;
}

}  // namespace tervane::test
