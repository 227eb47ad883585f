// SPDX-License-Identifier: Apache-2.0
// MD5 through the exports, as a host calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "digest/digest_exports.h"
#include "support/guarded_buffer.h"
#include "support/hex.h"
#include "support/host.h"
#include "tervane.h"

#ifdef TERVANE_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace tervane::test {
namespace {

// The 33-byte array holds 32 hex digits and the NUL. strnlen bounds the string to the array, so a
// call that wrote no NUL cannot make it read past the end.
std::string Md5Hex(const void* source, uint32_t length) {
  char text[33];
  EXPECT_EQ(md5digest(source, text, length), 1);
  return std::string(text, strnlen(text, sizeof text));
}

// The raw digest is turned into hex with ToHex so both exports compare against the same lowercase
// strings.
std::string Md5Raw(const void* source, uint32_t length) {
  uint8_t digest[16];
  EXPECT_EQ(md5hash(source, digest, length), 1);
  return ToHex(digest, sizeof digest);
}

// The RFC 1321 messages without the empty one, since a length of 0 is refused with ERR_MD5_EMPTY.
TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    const auto length = static_cast<uint32_t>(std::strlen(c.message));
    EXPECT_EQ(Md5Hex(c.message, length), c.digest) << c.message;
    EXPECT_EQ(Md5Raw(c.message, length), c.digest) << c.message;
  }
}

// Every length 1..1100 (piece, block and padding boundaries all fall in it)
// and a few large buffers, against digests recorded from an independent
// implementation.
TEST(Md5, MatchesRecordedDigestsAtEveryLength) {
  // The 1103 entries are lengths 1 to 1100 and then three large ones. The message is sized to the
  // last entry's length, and each shorter length digests a prefix of the same pattern.
  const auto expected = LoadLengthDigests("md5");
  ASSERT_EQ(expected.size(), 1103u);
  const std::vector<uint8_t> message = Pattern(expected.back().length);
  for (const auto& e : expected) {
    const auto length = static_cast<uint32_t>(e.length);
    ASSERT_EQ(Md5Hex(message.data(), length), e.hex) << "length " << e.length;
    ASSERT_EQ(Md5Raw(message.data(), length), e.hex) << "length " << e.length;
  }
}

#ifdef TERVANE_HAVE_OPENSSL
// One-shot digest through OpenSSL's EVP interface; n receives the digest length, 16 for MD5.
std::string OpenSslMd5(const uint8_t* data, std::size_t size) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data, size, digest, &n, EVP_md5(), nullptr);
  return ToHex(digest, n);
}

TEST(Md5, MatchesOpenSsl) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 1100; ++n) lengths.push_back(n);
  // 3 MiB + 17 runs through many whole blocks and ends in a partial one.
  lengths.insert(lengths.end(), {4096, 65537, 3 * 1024 * 1024 + 17});
  const std::vector<uint8_t> message = Pattern(lengths.back(), 0x5a);
  for (std::size_t n : lengths) {
    ASSERT_EQ(Md5Hex(message.data(), static_cast<uint32_t>(n)), OpenSslMd5(message.data(), n))
        << "length " << n;
  }
}
#endif

TEST(Md5, WritesExactlyItsOutputSize) {
  const std::string message = "exact size";
  // Output that ends right at a guard page: a write past it would fault.
  GuardedBuffer text(33);
  // 'Z' fills the buffer so a character the export failed to write shows as a non-hex byte.
  std::memset(text.data(), 'Z', text.size());
  ASSERT_EQ(md5digest(message.data(), reinterpret_cast<char*>(text.data()),
                      static_cast<uint32_t>(message.size())),
            1);
  // Each of the 32 characters must be a lowercase hex digit, and byte 32 must be the NUL.
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(std::strchr("0123456789abcdef", text.data()[i])) << i;
  EXPECT_EQ(text.data()[32], 0);

  // And the byte just past the output is left as it was.
  uint8_t raw[17];
  std::memset(raw, 0xC3, sizeof raw);
  ASSERT_EQ(md5hash(message.data(), raw, static_cast<uint32_t>(message.size())), 1);
  EXPECT_EQ(raw[16], 0xC3);
  char hexText[34];
  std::memset(hexText, 'Q', sizeof hexText);
  ASSERT_EQ(md5digest(message.data(), hexText, static_cast<uint32_t>(message.size())), 1);
  EXPECT_EQ(hexText[33], 'Q');
  // The two exports agree on the same message.
  EXPECT_EQ(ToHex(raw, 16), std::string(hexText, 32));
}

TEST(Md5, SuccessReplacesAnEarlierStatus) {
  uint8_t digest[16];
  // A length of 0 is refused even though the source pointer is valid.
  ASSERT_EQ(md5hash("x", digest, 0), 0);
  ASSERT_EQ(LastStatus(), ERR_MD5_EMPTY);
  ASSERT_EQ(md5hash("x", digest, 1), 1);
  EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
}

// A 1000-byte source ending at a guard page and made read-only must still digest correctly. Entry
// 999 is the recorded digest for length 1000.
TEST(Md5, ReadsASourceThatEndsAtAGuardPage) {
  GuardedBuffer source(1000);
  const std::vector<uint8_t> message = Pattern(1000);
  std::memcpy(source.data(), message.data(), message.size());
  source.Protect(Access::kReadOnly);
  EXPECT_EQ(Md5Hex(source.data(), 1000), LoadLengthDigests("md5")[999].hex);
}

}  // namespace
}  // namespace tervane::test
