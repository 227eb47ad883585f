// SPDX-License-Identifier: Apache-2.0
// The short-run helpers: each touches exactly the bytes it is given, for
// every count they accept, and the byte-order helpers round-trip.
#include "common/bytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using tervane::CopyShort;
using tervane::ZeroShort;

// A guard of marked bytes on both sides of every run shows a store that
// reaches one byte too far.
constexpr std::size_t kGuard = 80;

TEST(ShortRuns, ZeroAndCopyTouchExactlyTheirRange) {
  for (std::size_t count = 0; count < 128; ++count) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      std::vector<uint8_t> zeroed(kGuard + offset + count + kGuard, 0xA5);
      ZeroShort(zeroed.data() + kGuard + offset, count);

      std::vector<uint8_t> source(count + 1);
      for (std::size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + 1);
      std::vector<uint8_t> copied(zeroed.size(), 0xA5);
      CopyShort(copied.data() + kGuard + offset, source.data(), count);

      for (std::size_t i = 0; i < zeroed.size(); ++i) {
        const bool inside = i >= kGuard + offset && i < kGuard + offset + count;
        ASSERT_EQ(zeroed[i], inside ? 0 : 0xA5) << "count " << count << " byte " << i;
        ASSERT_EQ(copied[i], inside ? source[i - kGuard - offset] : 0xA5)
            << "count " << count << " byte " << i;
      }
    }
  }
}

TEST(ByteOrder, SixtyFourBitWordsAreBigEndian) {
  const uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(tervane::load_be64(bytes), 0x0123456789abcdefu);
  uint8_t stored[9] = {};
  tervane::store_be64(stored + 1, 0x0123456789abcdefu);
  EXPECT_EQ(stored[0], 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(stored[i + 1], bytes[i]);
}

}  // namespace
