// SPDX-License-Identifier: Apache-2.0
// The hex text writer on its own: every count the vector code splits
// differently (under, at and between multiples of 16, with the overlapping
// tail), every byte value, every alignment of the text, and nothing written
// outside the 2 * count + 1 bytes.
#include "digest/hex_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/hex.h"

namespace tervane::test {
namespace {

// The independent formatting the library's must match.
std::string Expected(const uint8_t* bytes, std::size_t count) {
  return ToHex(bytes, count);  // lowercase, high nibble first
}

TEST(HexText, EveryByteValueGivesItsTwoDigits) {
  std::vector<uint8_t> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  std::vector<char> text(2 * bytes.size() + 1, 'Q');
  WriteHexText(bytes.data(), bytes.size(), text.data());
  EXPECT_EQ(std::string(text.data()), Expected(bytes.data(), bytes.size()));
  // Spot checks against the alphabet itself, not another formatter.
  EXPECT_EQ(std::string(text.data(), 2), "00");
  EXPECT_EQ(std::string(text.data() + 2 * 0x09, 2), "09");
  EXPECT_EQ(std::string(text.data() + 2 * 0x0a, 2), "0a");
  EXPECT_EQ(std::string(text.data() + 2 * 0x9f, 2), "9f");
  EXPECT_EQ(std::string(text.data() + 2 * 0xa0, 2), "a0");
  EXPECT_EQ(std::string(text.data() + 2 * 0xff, 2), "ff");
}

// Each count from 0 to 80 at each of 16 text alignments and 4 source
// alignments, between canaries: the text and its NUL are exact and the
// bytes either side keep their values.
TEST(HexText, EveryCountAndAlignmentWritesExactlyItsText) {
  const std::vector<uint8_t> pattern = Pattern(80 + 4, 0x3d);
  for (std::size_t count = 0; count <= 80; ++count) {
    for (std::size_t sourceOffset = 0; sourceOffset < 4; ++sourceOffset) {
      const uint8_t* bytes = pattern.data() + sourceOffset;
      const std::string expected = Expected(bytes, count);
      for (std::size_t textOffset = 0; textOffset < 16; ++textOffset) {
        std::vector<char> buffer(16 + 2 * count + 1 + 16, 'Q');
        char* text = buffer.data() + textOffset;
        WriteHexText(bytes, count, text);
        ASSERT_EQ(std::string(text, 2 * count), expected)
            << "count " << count << ", text at +" << textOffset << ", source at +" << sourceOffset;
        ASSERT_EQ(text[2 * count], '\0') << "count " << count;
        for (std::size_t i = 0; i < textOffset; ++i) ASSERT_EQ(buffer[i], 'Q') << count;
        for (std::size_t i = textOffset + 2 * count + 1; i < buffer.size(); ++i) {
          ASSERT_EQ(buffer[i], 'Q') << "count " << count << ", byte " << i - textOffset;
        }
      }
    }
  }
}

// Texts that end where an inaccessible page begins, for the digest sizes
// and the counts around them: a wide store past the NUL would fault.
TEST(HexText, TextEndingAtAGuardPage) {
  const std::vector<uint8_t> bytes = Pattern(70, 0x91);
  for (std::size_t count : {1, 15, 16, 17, 20, 31, 32, 33, 63, 64, 65}) {
    GuardedBuffer text(2 * count + 1);
    char* start = reinterpret_cast<char*>(text.data());
    WriteHexText(bytes.data(), count, start);
    EXPECT_EQ(std::string(start), Expected(bytes.data(), count)) << count;
  }
}

}  // namespace
}  // namespace tervane::test
