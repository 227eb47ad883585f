// SPDX-License-Identifier: Apache-2.0
// SHA-1 through the exports: RFC 3174's test messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/hex.h"
#include "tervane.h"

namespace tervane::test {
namespace {

// The four test messages of RFC 3174 (section 7.3), each a text repeated.
TEST(Sha1, Rfc3174TestMessages) {
  // Each message is its text repeated: "a" a million times gives 1,000,000 bytes, and the 64-byte
  // fourth text ten times gives 640.
  const struct {
    const char* text;
    std::size_t repeat;
    const char* digest;
  } cases[] = {
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"0123456701234567012345670123456701234567012345670123456701234567", 10,
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
  };
  for (const auto& c : cases) {
    std::string message;
    for (std::size_t i = 0; i < c.repeat; ++i) message += c.text;
    const auto length = static_cast<uint32_t>(message.size());
    // 40 hex digits and the NUL.
    char text[41];
    ASSERT_EQ(sha1digest(message.data(), text, length), 1) << c.text;
    EXPECT_EQ(std::string(text), c.digest) << c.text;
    // The raw digest is hex-encoded with ToHex to compare against the same string as the text
    // export.
    uint8_t raw[20];
    ASSERT_EQ(sha1hash(message.data(), raw, length), 1) << c.text;
    EXPECT_EQ(ToHex(raw, sizeof raw), c.digest) << c.text;
  }
}

}  // namespace
}  // namespace tervane::test
