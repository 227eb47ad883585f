// SPDX-License-Identifier: Apache-2.0
// The key text's characters are counted no further than the 33rd: a text
// with no NUL before an inaccessible page is refused as too long once it has
// 33 characters, and nothing past them is read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/multibyte_encoding.h"
#include "support/guarded_buffer.h"
#include "support/host.h"
#include "tervane.h"

namespace tervane::test {
namespace {

uint32_t StatusForKeyBeforeInaccessiblePage(const std::string& text) {
  GuardedBuffer key(text.size());  // no NUL: the inaccessible page follows
  std::memcpy(key.data(), text.data(), text.size());
  std::vector<uint8_t> data(32, 1);
  uint8_t iv[16];
  SetStatus(0);
  EXPECT_EQ(encrypt(data.data(), 4, 8, iv, reinterpret_cast<const char*>(key.data()), 32), 0);
  return LastStatus();
}

TEST(KeyLengthBound, CountStopsAtThe33rdCharacter) {
  EXPECT_EQ(StatusForKeyBeforeInaccessiblePage(std::string(33, 'k')), ERR_CIPHER_KEY_TOO_LONG);
  // With 32 characters the count must look at the next byte for the NUL.
  EXPECT_EQ(StatusForKeyBeforeInaccessiblePage(std::string(32, 'k')), ERR_EXCEPTION);

  MultibyteEncoding encoding;
  if (!UseMultibyteEncoding(&encoding)) GTEST_SKIP() << "no multibyte encoding here";
  std::string twoByteCharacters;
  for (int i = 0; i < 33; ++i) twoByteCharacters += encoding.twoByteCharacter;
  EXPECT_EQ(StatusForKeyBeforeInaccessiblePage(twoByteCharacters), ERR_CIPHER_KEY_TOO_LONG)
      << encoding.name;
  UseSingleByteEncoding();
}

}  // namespace
}  // namespace tervane::test
