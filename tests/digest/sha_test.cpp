// SPDX-License-Identifier: Apache-2.0
// What SHA-1 and SHA-512 share at the exports: known answers, every length,
// exact output sizes and calls that do not influence each other.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "digest/digest_exports.h"
#include "support/guarded_buffer.h"
#include "support/hex.h"
#include "support/host.h"
#include "support/vectors.h"
#include "tervane.h"

#ifdef TERVANE_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace tervane::test {
namespace {

struct ShaExport {
  DigestExport digest;
  const char* vectorPrefix;  // tests/vectors/sha/<prefix>ShortMsg.rsp
};

void PrintTo(const ShaExport& e, std::ostream* out) { *out << e.digest.name; }

class Sha : public testing::TestWithParam<ShaExport> {
 protected:
  const DigestExport& Export() const { return GetParam().digest; }

  // Prefilling with 'Q' exposes a missing terminator or a short output. strnlen stops at the first
  // zero; with no zero, the string keeps all 2 * size + 1 bytes and fails the comparison.
  std::string Hex(const void* source, uint32_t length) const {
    std::vector<char> text(2 * Export().size + 1, 'Q');
    EXPECT_EQ(Export().hex(source, text.data(), length), 1);
    EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
    return std::string(text.data(), strnlen(text.data(), text.size()));
  }

  // Prefilling with 0x5A makes any byte the export leaves unwritten show up in the returned hex.
  std::string Raw(const void* source, uint32_t length) const {
    std::vector<uint8_t> digest(Export().size, 0x5A);
    EXPECT_EQ(Export().raw(source, digest.data(), length), 1);
    EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
    return ToHex(digest);
  }
};

// NIST's byte-oriented messages, short and long; the empty message (Len 0)
// is refused by the exports and skipped.
TEST_P(Sha, NistByteOrientedMessages) {
  std::size_t checked = 0;
  for (const char* file : {"ShortMsg", "LongMsg"}) {
    const std::string path = std::string("vectors/sha/") + GetParam().vectorPrefix + file + ".rsp";
    for (const VectorRecord& record : LoadRecords(path)) {
      // Records without Len, such as header lines, and the zero-length message are skipped. Every
      // other record is checked through both exports.
      if (!record.Has("Len") || record["Len"] == "0") continue;
      const std::vector<uint8_t> message = FromHex(record["Msg"]);
      // These files give Len in bits, so a 3-byte message must carry Len 24.
      ASSERT_EQ(message.size() * 8, std::stoul(record["Len"])) << path;
      const auto length = static_cast<uint32_t>(message.size());
      ASSERT_EQ(Hex(message.data(), length), record["MD"]) << path << " Len " << record["Len"];
      ASSERT_EQ(Raw(message.data(), length), record["MD"]) << path << " Len " << record["Len"];
      ++checked;
    }
  }
  // The expected record count depends on digest size: 64 + 64 for a 20-byte digest, otherwise 128
  // + 128. A vector file that loads short fails here instead of passing quietly.
  EXPECT_EQ(checked, Export().size == 20 ? 64u + 64u : 128u + 128u);
}

// Every length 1..1100 (piece, block and padding boundaries of both digests
// fall in it) and a few large buffers, against recorded digests.
TEST_P(Sha, MatchesRecordedDigestsAtEveryLength) {
  const auto expected = LoadLengthDigests(Export().name);
  // There are 1,100 lengths and three large buffers. The pattern is built once at the last
  // record's length, and each check digests a prefix of it.
  ASSERT_EQ(expected.size(), 1103u);
  const std::vector<uint8_t> message = Pattern(expected.back().length);
  for (const auto& e : expected) {
    const auto length = static_cast<uint32_t>(e.length);
    ASSERT_EQ(Hex(message.data(), length), e.hex) << "length " << e.length;
    ASSERT_EQ(Raw(message.data(), length), e.hex) << "length " << e.length;
  }
}

#ifdef TERVANE_HAVE_OPENSSL
// n receives the digest's length, so the hex is exactly as long as the named digest's output.
std::string OpenSslDigest(const char* name, const uint8_t* data, std::size_t size) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data, size, digest, &n, EVP_get_digestbyname(name), nullptr);
  return ToHex(digest, n);
}

TEST_P(Sha, MatchesOpenSsl) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 1100; ++n) lengths.push_back(n);
  // After every length up to 1100 come three sizes that are not block multiples, up to 3 MiB + 17.
  lengths.insert(lengths.end(), {4096, 65537, 3 * 1024 * 1024 + 17});
  const std::vector<uint8_t> message = Pattern(lengths.back(), 0x5a);
  for (std::size_t n : lengths) {
    const std::string expected = OpenSslDigest(Export().name, message.data(), n);
    ASSERT_EQ(Hex(message.data(), static_cast<uint32_t>(n)), expected) << "length " << n;
    ASSERT_EQ(Raw(message.data(), static_cast<uint32_t>(n)), expected) << "length " << n;
  }
}
#endif

TEST_P(Sha, WritesExactlyItsOutputSize) {
  const std::string message = "exact size";
  const auto length = static_cast<uint32_t>(message.size());
  // Two hex characters per digest byte plus the terminator: 41 for SHA-1, 129 for SHA-512.
  const std::size_t textSize = 2 * Export().size + 1;

  // Outputs that end right at a guard page: a write past them would fault.
  GuardedBuffer text(textSize);
  std::memset(text.data(), 'Z', text.size());
  ASSERT_EQ(Export().hex(message.data(), reinterpret_cast<char*>(text.data()), length), 1);
  // strchr also matches the zero that ends its own string. An early terminator therefore passes
  // this loop and is caught by the comparison with the raw digest below.
  for (std::size_t i = 0; i + 1 < textSize; ++i) {
    EXPECT_TRUE(std::strchr("0123456789abcdef", text.data()[i])) << i;
  }
  EXPECT_EQ(text.data()[textSize - 1], 0);
  GuardedBuffer raw(Export().size);
  ASSERT_EQ(Export().raw(message.data(), raw.data(), length), 1);
  EXPECT_EQ(ToHex(raw.data(), raw.size()), std::string(reinterpret_cast<char*>(text.data())));

  // And the byte just past either output is left as it was.
  std::vector<uint8_t> rawCanary(Export().size + 1, 0xC3);
  ASSERT_EQ(Export().raw(message.data(), rawCanary.data(), length), 1);
  EXPECT_EQ(rawCanary.back(), 0xC3);
  std::vector<char> textCanary(textSize + 1, 'Q');
  ASSERT_EQ(Export().hex(message.data(), textCanary.data(), length), 1);
  EXPECT_EQ(textCanary.back(), 'Q');
}

TEST_P(Sha, SuccessReplacesAnEarlierStatus) {
  std::vector<uint8_t> digest(Export().size);
  // An arbitrary nonzero status is seeded before each successful call. Success must replace it,
  // not leave it standing.
  SetStatus(0x12345678);
  ASSERT_EQ(Export().raw("x", digest.data(), 1), 1);
  EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
  SetStatus(0x12345678);
  std::vector<char> text(2 * Export().size + 1);
  ASSERT_EQ(Export().hex("x", text.data(), 1), 1);
  EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
}

// Calls in a row, long and short, raw and text, refused in between: each
// gives what it gives alone.
TEST_P(Sha, NothingCarriesOverBetweenCalls) {
  const auto expected = LoadLengthDigests(Export().name);
  const std::vector<uint8_t> message = Pattern(1100);
  // The lengths alternate long and short and straddle block sizes, so bytes left buffered by one
  // call would change the next digest. expected[n - 1] is correct because record i holds length i
  // + 1.
  const std::size_t lengths[] = {1100, 3, 129, 1, 64, 1100, 127, 240, 2};
  std::vector<uint8_t> digest(Export().size);
  for (std::size_t n : lengths) {
    // A zero-length call returns 0 before each pair, so a refused call must also leave nothing
    // behind.
    ASSERT_EQ(Export().raw(message.data(), digest.data(), 0), 0);
    EXPECT_EQ(Raw(message.data(), static_cast<uint32_t>(n)), expected[n - 1].hex) << n;
    EXPECT_EQ(Hex(message.data(), static_cast<uint32_t>(n)), expected[n - 1].hex) << n;
  }
}

TEST_P(Sha, ReadsASourceThatEndsAtAGuardPage) {
  // The 1000 bytes end exactly at a guard page and are then made read-only. Reading past the
  // length, or writing into the source, faults.
  GuardedBuffer source(1000);
  const std::vector<uint8_t> message = Pattern(1000);
  std::memcpy(source.data(), message.data(), message.size());
  source.Protect(Access::kReadOnly);
  // Record 999 is the digest of length 1000.
  const std::string expected = LoadLengthDigests(Export().name)[999].hex;
  EXPECT_EQ(Hex(source.data(), 1000), expected);
  EXPECT_EQ(Raw(source.data(), 1000), expected);
}

// Each entry gives a digest's name, its two exports and its size in bytes, plus the prefix of its
// vector files. The lambda names the test instances sha1 and sha512.
INSTANTIATE_TEST_SUITE_P(Digests, Sha,
                         testing::Values(ShaExport{{"sha1", sha1digest, sha1hash, 20}, "SHA1"},
                                         ShaExport{{"sha512", sha512digest, sha512hash, 64},
                                                   "SHA512"}),
                         [](const testing::TestParamInfo<ShaExport>& info) {
                           return std::string(info.param.digest.name);
                         });

}  // namespace
}  // namespace tervane::test
