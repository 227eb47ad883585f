// SPDX-License-Identifier: Apache-2.0
// SHA-512 through the exports: FIPS 180-2's examples and the one shared
// engine under calls from several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "digest/digest_exports.h"
#include "support/hex.h"
#include "support/threads.h"
#include "tervane.h"

namespace tervane::test {
namespace {

// FIPS 180-2, appendix C: one block, two blocks, and a million 'a's.
TEST(Sha512, Fips180Examples) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
       "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {std::string(1000000, 'a'),
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
       "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& c : cases) {
    const auto length = static_cast<uint32_t>(c.message.size());
    char text[129];
    ASSERT_EQ(sha512digest(c.message.data(), text, length), 1) << length;
    EXPECT_EQ(std::string(text), c.digest) << length;
    uint8_t raw[64];
    ASSERT_EQ(sha512hash(c.message.data(), raw, length), 1) << length;
    EXPECT_EQ(ToHex(raw, sizeof raw), c.digest) << length;
  }
}

// All threads share the one engine on the holder; every call must still see
// only its own message.
TEST(Sha512, CallsFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 40;
  const std::vector<LengthDigest> expected = LoadLengthDigests("sha512");
  ASSERT_EQ(expected.size(), 1103u);
  const std::vector<uint8_t> message = Pattern(1100);
  std::vector<int> correct(kThreads, 0);

  RunThreads(kThreads, [&](int index) {
    for (int call = 0; call < kCallsPerThread; ++call) {
      // Lengths differ between threads and calls, across one- and two-block
      // padding and whole blocks taken from the caller.
      const auto length = static_cast<uint32_t>(1 + (index * 131 + call * 37) % 1100);
      char text[129];
      uint8_t raw[64];
      const bool ok = call % 2 == 0 ? sha512digest(message.data(), text, length) == 1 &&
                                          expected[length - 1].hex == text
                                    : sha512hash(message.data(), raw, length) == 1 &&
                                          expected[length - 1].hex == ToHex(raw, sizeof raw);
      if (ok) ++correct[index];
    }
  });

  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(correct[i], kCallsPerThread) << "thread " << i;
}

}  // namespace
}  // namespace tervane::test
