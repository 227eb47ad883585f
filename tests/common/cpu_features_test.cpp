// SPDX-License-Identifier: Apache-2.0
// The feature switch: what it turns off, what goes with it, and that the
// detected set is never widened.
#include "common/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tervane.h"

namespace {

using namespace tervane::cpu;

// TearDown's Disable(0) restores the full detected set, so one test's switch never carries into
// the next.
class CpuSwitch : public ::testing::Test {
 protected:
  void TearDown() override { Disable(0); }
};

TEST_F(CpuSwitch, ParsesNamesListsAndAll) {
  struct Case {
    const char* text;
    uint32_t mask;
    const char* ignored;
  };
  // Each case gives the text, the mask expected and the names expected back as ignored. Empty
  // fields are dropped, and a control character is shown as "?". "ALL" sets every bit from the
  // lowest up to kVPCLMULQDQ.
  const Case cases[] = {
      {"", 0, ""},
      {"sha", kSHA, ""},
      {"sha,avx512f", kSHA | kAVX512F, ""},
      {" aes  vaes ,gfni", kAESNI | kVAES | kGFNI, ""},
      {"avx512vbmi,nonsense", kAVX512VBMI, "nonsense"},
      {"sse4.1", kSSE41, ""},
      {"shax,avx51", 0, "shax,avx51"},
      // Any case, tabs and newlines, the /proc/cpuinfo spellings.
      {"AVX512F\tSha_Ni\nsse4_1", kAVX512F | kSHA | kSSE41, ""},
      {"PCLMULQDQ,VPCLMULQDQ,BMI2,SSSE3", kPCLMULQDQ | kVPCLMULQDQ | kBMI2 | kSSSE3, ""},
      // The path names tervane_paths reports; portable is no feature.
      {"avx512", kAVX512F, ""},
      {"sha-ni,AES-NI", kSHA | kAESNI, ""},
      {"vaes-256 vaes-512", kVAES | kAVX512F, ""},
      {"aes-ni-pshufb,vaes-vpermb,avx2", kAESNI | kAVX512VBMI | kAVX2, ""},
      {"portable,ALL", (kVPCLMULQDQ << 1) - 1, "portable"},
      {"x\x01y,,", 0, "x?y"},
  };
  for (const Case& c : cases) {
    char ignored[64] = "not written";
    EXPECT_EQ(ParseFeatureList(c.text, ignored, sizeof ignored), c.mask) << c.text;
    EXPECT_STREQ(ignored, c.ignored) << c.text;
    // The form without a buffer must give the same mask.
    EXPECT_EQ(ParseFeatureList(c.text), c.mask) << c.text;
  }
  EXPECT_EQ(ParseFeatureList("all") & (kSSSE3 | kVPCLMULQDQ | kSHA), kSSSE3 | kVPCLMULQDQ | kSHA);
  EXPECT_EQ(ParseFeatureList(nullptr), 0u);
}

// In 16 bytes, "first,second..." is 15 characters plus the NUL. Ignored names are cut at a name
// boundary and the cut is marked "...". A first name that cannot fit leaves only "...".
TEST_F(CpuSwitch, IgnoredNamesThatDoNotFitEndInAnEllipsis) {
  char ignored[16];
  EXPECT_EQ(ParseFeatureList("first second sha third", ignored, sizeof ignored), kSHA);
  EXPECT_STREQ(ignored, "first,second...");
  EXPECT_EQ(ParseFeatureList("a-very-long-name-indeed b", ignored, sizeof ignored), 0u);
  EXPECT_STREQ(ignored, "...");
}

TEST_F(CpuSwitch, TurningOffTakesDependentsAlong) {
  struct Case {
    uint32_t off;
    uint32_t alsoGone;
  };
  const Case cases[] = {
      {kAVX, kAVX2 | kAVX512F | kAVX512VL | kAVX512VBMI | kVAES},
      {kAVX2, kAVX512F | kAVX512BW | kAVX512VL | kAVX512VBMI},
      {kAVX512F, kAVX512BW | kAVX512VL | kAVX512VBMI},
      {kAESNI, kVAES},
      {kSSSE3, kSHA | kAVX2},
  };
  for (const Case& c : cases) {
    // Each Disable call sets the whole switched-off set and does not add to the last one, so the
    // cases need no reset between them.
    Disable(c.off);
    EXPECT_EQ(Enabled() & (c.off | c.alsoGone), 0u) << FeatureName(c.off);
    EXPECT_EQ(Enabled() & ~Detected(), 0u);
  }
}

TEST_F(CpuSwitch, OnlyNarrowsTheDetectedSet) {
  Disable(kSHA);
  EXPECT_EQ(Enabled(), Detected() & ~kSHA);
  Disable(ParseFeatureList("all"));
  EXPECT_EQ(Enabled(), 0u);
  Disable(0);
  EXPECT_EQ(Enabled(), Detected());
}

// This checks the detection itself, on whatever processor runs the test.
TEST_F(CpuSwitch, VectorFeaturesComeWithTheirBase) {
  const uint32_t d = Detected();
  if (d & kAVX2) {
    EXPECT_TRUE(d & kAVX);
  }
  if (d & kAVX512VL) {
    EXPECT_TRUE(d & kAVX512F);
  }
  if (d & kVAES) {
    EXPECT_TRUE((d & kAESNI) && (d & kAVX));
  }
}

// The line holds space-separated "name=path" pairs. The return is the full length without the NUL,
// whatever the buffer size.
TEST(PathReport, NamesEveryAlgorithmWithTheSwitchApplied) {
  char line[512];
  const uint32_t n = tervane_paths(line, sizeof line);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof line);
  const std::string text(line);
  EXPECT_EQ(text.size(), n);
  for (const char* name :
       {"md5=", "sha1=", "sha512=", "rijndael128=", "rijndael192=", "rijndael256="}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  // With every feature off, each algorithm falls back to portable.
  Disable(ParseFeatureList("all"));
  tervane_paths(line, sizeof line);
  EXPECT_EQ(std::string(line),
            "md5=portable sha1=portable sha512=portable rijndael128=portable "
            "rijndael192=portable rijndael256=portable");
  Disable(0);

  // The 8-byte buffer holds the first 7 characters and a NUL, yet the return is still n. A null
  // buffer or a size of 0 also returns n.
  char small[8];
  EXPECT_EQ(tervane_paths(small, sizeof small), n);
  EXPECT_EQ(std::string(small), text.substr(0, 7));
  EXPECT_EQ(tervane_paths(nullptr, 100), n);
  EXPECT_EQ(tervane_paths(small, 0), n);
}

}  // namespace
