// SPDX-License-Identifier: Apache-2.0
// What every compression path must give, whichever one the run takes: the
// digests of sources at every alignment, and proof that the run took the
// path it is named for. The suite runs once per path (the feature switch
// selects it; see CMakeLists.txt), so the known-answer suites beside this
// file run on each path too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "digest/digest_exports.h"
#include "support/hex.h"
#include "tervane.h"

namespace tervane::test {
namespace {

const DigestExport kDigests[] = {
    {"md5", md5digest, md5hash, 16},
    {"sha1", sha1digest, sha1hash, 20},
    {"sha512", sha512digest, sha512hash, 64},
};

// Lengths either side of every block, padding and multi-block boundary of
// the paths (SHA-512 takes blocks in pairs and fours), and a long run.
const std::size_t kLengths[] = {1,   15,  16,  17,  55,  56,  57,   63,   64,   65,   111,
                                112, 113, 127, 128, 129, 255, 256,  257,  383,  384,  385,
                                511, 512, 513, 639, 640, 641, 1023, 1024, 1025, 1100, 65536};

// Whole blocks are read straight from the caller's memory: a path must not
// care where the source starts.
TEST(DigestPaths, EveryDigestAtEverySourceAlignment) {
  for (const DigestExport& digest : kDigests) {
    std::map<std::size_t, std::string> expected;
    for (const LengthDigest& e : LoadLengthDigests(digest.name)) expected[e.length] = e.hex;
    const std::vector<uint8_t> message = Pattern(65536);
    std::vector<uint8_t> shifted(65536 + 16);
    for (std::size_t offset = 0; offset < 16; ++offset) {
      std::memcpy(shifted.data() + offset, message.data(), message.size());
      const uint8_t* source = shifted.data() + offset;
      for (std::size_t length : kLengths) {
        ASSERT_EQ(expected.count(length), 1u) << length;
        const auto n = static_cast<uint32_t>(length);
        std::vector<char> text(2 * digest.size + 1);
        std::vector<uint8_t> raw(digest.size);
        ASSERT_EQ(digest.hex(source, text.data(), n), 1);
        ASSERT_EQ(digest.raw(source, raw.data(), n), 1);
        EXPECT_EQ(std::string(text.data()), expected[length])
            << digest.name << " length " << length << " at offset " << offset;
        EXPECT_EQ(ToHex(raw), expected[length])
            << digest.name << " length " << length << " at offset " << offset;
      }
    }
  }
}

// The text is written with wide stores: at any alignment of the caller's
// output it must be the same digits and NUL, with the bytes either side of
// it left as they were.
TEST(DigestPaths, EveryDigestTextAtEveryOutputAlignment) {
  const std::vector<uint8_t> message = Pattern(1100);
  for (const DigestExport& digest : kDigests) {
    const std::vector<LengthDigest> expected = LoadLengthDigests(digest.name);
    const std::size_t textSize = 2 * digest.size + 1;
    for (std::size_t length : {std::size_t{1}, std::size_t{64}, std::size_t{1000}}) {
      for (std::size_t offset = 0; offset < 16; ++offset) {
        std::vector<char> buffer(offset + textSize + 16, 'Q');
        char* text = buffer.data() + offset;
        ASSERT_EQ(digest.hex(message.data(), text, static_cast<uint32_t>(length)), 1);
        EXPECT_EQ(std::string(text, textSize - 1), expected[length - 1].hex)
            << digest.name << " length " << length << " at offset " << offset;
        EXPECT_EQ(text[textSize - 1], '\0') << digest.name << " at offset " << offset;
        EXPECT_EQ(std::string(buffer.data(), offset), std::string(offset, 'Q')) << digest.name;
        EXPECT_EQ(std::string(text + textSize, 16), std::string(16, 'Q'))
            << digest.name << " at offset " << offset;
      }
    }
  }
}

// The instruction-set extensions each named path needs, as the compiler's
// own processor check sees them (independent of the library's detection).
bool CpuOffers(const std::string& path) {
  if (path == "sha-ni") {
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("ssse3") &&
           __builtin_cpu_supports("sse4.1");
  }
  if (path == "avx512") {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
  }
  if (path == "avx2") return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  return path == "portable";
}

// TERVANE_TEST_PATHS ("sha1=sha-ni sha512=avx2") names the path each
// digest must take in this run; a path the processor (or the emulator)
// does not offer is skipped with a message instead.
TEST(DigestPaths, RunTakesTheNamedPath) {
  const char* wanted = std::getenv("TERVANE_TEST_PATHS");
  char line[512];
  ASSERT_GT(tervane_paths(line, sizeof line), 0u);
  if (wanted == nullptr)
    GTEST_SKIP() << "no path named for this run; the library reports: " << line;

  std::map<std::string, std::string> reported;
  std::istringstream reportFields(line);
  for (std::string field; reportFields >> field;) {
    const std::size_t equals = field.find('=');
    if (equals != std::string::npos) reported[field.substr(0, equals)] = field.substr(equals + 1);
  }
  std::string unavailable;
  std::istringstream wantedFields(wanted);
  for (std::string field; wantedFields >> field;) {
    const std::size_t equals = field.find('=');
    ASSERT_NE(equals, std::string::npos) << field;
    const std::string algorithm = field.substr(0, equals);
    const std::string path = field.substr(equals + 1);
    ASSERT_EQ(reported.count(algorithm), 1u) << algorithm << " missing from: " << line;
    if (CpuOffers(path)) {
      EXPECT_EQ(reported[algorithm], path) << algorithm << " (library reports: " << line << ")";
    } else {
      unavailable += " " + field;
    }
  }
  if (!unavailable.empty()) {
    GTEST_SKIP() << "this processor does not offer" << unavailable << "; the run took: " << line;
  }
}

}  // namespace
}  // namespace tervane::test
