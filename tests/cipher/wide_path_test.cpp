// SPDX-License-Identifier: Apache-2.0
// Which path the 192- and 256-bit blocks take in each ctest run of the
// cipher suite: the run's feature switch must leave exactly the one named.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/cpu_features.h"
#include "common/path_names.h"

namespace tervane::test {
namespace {

TEST(WideBlockPath, RunTakesThePathItsSwitchLeaves) {
  const char* text = std::getenv("TERVANE_CPU_DISABLE");
  const uint32_t off = cpu::ParseFeatureList(text == nullptr ? "" : text);
  const uint32_t sse = cpu::kAESNI | cpu::kSSSE3 | cpu::kSSE41;
  const uint32_t vbmi =
      cpu::kAESNI | cpu::kVAES | cpu::kAVX512F | cpu::kAVX512BW | cpu::kAVX512VL | cpu::kAVX512VBMI;
  struct Path {
    uint32_t off;  // a run whose switch turns these off...
    uint32_t needs;
    const char* name;  // ...takes this path
  };
  const Path paths[] = {
      {cpu::kAESNI, 0, "portable"},
      {cpu::kVAES, sse, "aes-ni-pshufb"},
      {cpu::kAVX512F, sse, "aes-ni-pshufb"},
      {cpu::kAVX512VBMI, sse, "aes-ni-pshufb"},
      {0, vbmi, "vaes-vpermb"},
  };
  for (const Path& path : paths) {
    if ((off & path.off) != path.off) continue;
    if ((cpu::Detected() & path.needs) != path.needs) {
      GTEST_SKIP() << "this processor cannot run the " << path.name << " path";
    }
    EXPECT_STREQ(RijndaelPathName(6), path.name);
    EXPECT_STREQ(RijndaelPathName(8), path.name);
    return;
  }
}

}  // namespace
}  // namespace tervane::test
