// SPDX-License-Identifier: Apache-2.0
// Digests that do not leak through their formatting, checked the ctgrind
// way: bytes marked undefined for valgrind's memcheck, which then reports
// every branch taken on them and every address computed from them. Run
// under memcheck (the valgrind_digest_constant_time test).
//
// The hex text writer gets undefined bytes directly; the six exports get an
// undefined message, on each compression path valgrind's processor offers,
// so that both the digest and its text are checked, the raw exports beside
// the hex ones.
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/path_names.h"
#include "digest/digest_exports.h"
#include "digest/hex_text.h"
#include "support/cpu_paths.h"
#include "support/hex.h"
#include "tervane.h"

namespace tervane::test {
namespace {

unsigned ErrorsSoFar() { return VALGRIND_COUNT_ERRORS; }

// The control: a formatting call on one undefined byte is reported, so a
// count of zero below means the check saw the code, not that it is blind.
TEST(DigestConstantTime, AFormattingCallOnASecretByteIsReported) {
  if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "meaningful under valgrind's memcheck only";
  unsigned char byte = 0xa7;
  char text[3];
  VALGRIND_MAKE_MEM_UNDEFINED(&byte, 1);
  const unsigned before = ErrorsSoFar();
  std::snprintf(text, sizeof text, "%02x", byte);
  const unsigned reports = ErrorsSoFar() - before;
  VALGRIND_MAKE_MEM_DEFINED(text, sizeof text);
  EXPECT_GT(reports, 0u);
  EXPECT_EQ(std::string(text), "a7");
}

TEST(DigestConstantTime, HexTextOfUndefinedBytes) {
  if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "meaningful under valgrind's memcheck only";
  const std::vector<uint8_t> pattern = Pattern(64, 0x5c);
  for (std::size_t count : {1, 15, 16, 20, 33, 64}) {
    std::vector<uint8_t> bytes(pattern.begin(), pattern.begin() + count);
    std::vector<char> text(2 * count + 1);
    VALGRIND_MAKE_MEM_UNDEFINED(bytes.data(), bytes.size());
    const unsigned before = ErrorsSoFar();
    WriteHexText(bytes.data(), count, text.data());
    const unsigned reports = ErrorsSoFar() - before;
    VALGRIND_MAKE_MEM_DEFINED(bytes.data(), bytes.size());
    VALGRIND_MAKE_MEM_DEFINED(text.data(), text.size());
    std::printf("hex text of %2zu bytes: %u reports\n", count, reports);
    EXPECT_EQ(reports, 0u) << count << " bytes";
    EXPECT_EQ(std::string(text.data()), ToHex(bytes)) << count << " bytes";
  }
}

struct Checked {
  const DigestExport* digest;
  const char* (*pathName)();
};

// Reports of one export call on an undefined message; the output is made
// defined again afterwards, so that checking it reports nothing of its own.
unsigned TaintedCall(const DigestExport& digest, bool hex, std::size_t length) {
  std::vector<uint8_t> message = Pattern(length);  // as length_digests.txt
  std::vector<uint8_t> output(2 * digest.size + 1, 0xEE);
  VALGRIND_MAKE_MEM_UNDEFINED(message.data(), message.size());
  const unsigned before = ErrorsSoFar();
  const auto n = static_cast<uint32_t>(length);
  const int result = hex ? digest.hex(message.data(), reinterpret_cast<char*>(output.data()), n)
                         : digest.raw(message.data(), output.data(), n);
  const unsigned reports = ErrorsSoFar() - before;
  VALGRIND_MAKE_MEM_DEFINED(message.data(), message.size());
  VALGRIND_MAKE_MEM_DEFINED(output.data(), output.size());
  EXPECT_EQ(result, 1);
  const std::string expected = LoadLengthDigests(digest.name)[length - 1].hex;
  const std::string got =
      hex ? std::string(reinterpret_cast<char*>(output.data())) : ToHex(output.data(), digest.size);
  EXPECT_EQ(got, expected) << digest.name << (hex ? "digest" : "hash") << " of " << length;
  return reports;
}

TEST(DigestConstantTime, ExportsOfAnUndefinedMessage) {
  if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "meaningful under valgrind's memcheck only";
  static const DigestExport kMd5{"md5", md5digest, md5hash, 16};
  static const DigestExport kSha1{"sha1", sha1digest, sha1hash, 20};
  static const DigestExport kSha512{"sha512", sha512digest, sha512hash, 64};
  const Checked checked[] = {
      {&kMd5, Md5PathName}, {&kSha1, Sha1PathName}, {&kSha512, Sha512PathName}};
  for (const Checked& c : checked) {
    for (const PathChoice& path : DistinctPaths([&c] { return std::string(c.pathName()); })) {
      SelectedPath selected(path.disable);
      for (std::size_t length : {1, 64, 1000}) {
        for (bool hex : {true, false}) {
          const unsigned reports = TaintedCall(*c.digest, hex, length);
          std::printf("%-6s %-4s %4zu bytes, %-8s: %u reports\n", c.digest->name,
                      hex ? "hex" : "raw", length, path.name.c_str(), reports);
          EXPECT_EQ(reports, 0u) << c.digest->name << (hex ? "digest" : "hash") << ", " << length
                                 << " bytes, path " << path.name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tervane::test
