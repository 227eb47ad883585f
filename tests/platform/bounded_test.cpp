// SPDX-License-Identifier: Apache-2.0
// The bounded runtime functions: results within bounds, and every bad
// argument reported to the installed invalid-parameter handler.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "frame/invalid_parameter_exception.h"
#include "platform/platform.h"

namespace tervane::platform {
namespace {

// Runs call with the library's handler in force (as after a load) and says
// whether it ended in an invalid-parameter report.
template <typename Call>
bool Reports(Call call) {
  // The handler in force reports by throwing a heap-allocated exception pointer; it is freed here.
  // A call that returns normally counts as no report.
  try {
    call();
  } catch (InvalidParameterException* report) {
    delete report;
    return true;
  }
  return false;
}

// Runs call with no handler installed, as the runtime does before a load.
template <typename Call>
int WithoutHandler(Call call) {
  // The previous handler is put back afterwards, so later tests run with the library's handler
  // again.
  const InvalidParameterHandler previous = SetInvalidParameterHandler(nullptr);
  const int result = call();
  SetInvalidParameterHandler(previous);
  return result;
}

TEST(Bounded, FormatWithinBounds) {
  char text[8];
  // Text that fits: the return is its length, 3.
  EXPECT_EQ(SnprintfS(text, sizeof text, kTruncate, "%s", "abc"), 3);
  EXPECT_STREQ(text, "abc");
  // With kTruncate an over-long text is cut to the 7 characters that fit before the NUL, and -1
  // says so.
  EXPECT_EQ(SnprintfS(text, sizeof text, kTruncate, "%s", "abcdefghij"), -1);
  EXPECT_STREQ(text, "abcdefg");
  // The count 3 exceeds the 2 characters "%.02x" makes of 0xAB, so nothing is cut.
  EXPECT_EQ(SnprintfS(text, 4, 3, "%.02x", 0xAB), 2);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(SnprintfS(text, sizeof text, 2, "%s", "xyz"), -1);  // cut at count
  EXPECT_STREQ(text, "xy");
  // "07" and its NUL fill the 3 bytes exactly.
  EXPECT_EQ(SprintfS(text, 3, "%02x", 7), 2);
  EXPECT_STREQ(text, "07");
}

TEST(Bounded, StringAndMemoryWithinBounds) {
  char text[6] = "ab";
  // Only 2 characters of "cdxx" are appended, leaving "abcd" in 5 of the 6 bytes.
  EXPECT_EQ(StrncatS(text, sizeof text, "cdxx", 2), 0);
  EXPECT_STREQ(text, "abcd");
  // One byte of room is left, so only 'e' is appended before the NUL.
  EXPECT_EQ(StrncatS(text, sizeof text, "efgh", kTruncate), 80);  // STRUNCATE
  EXPECT_STREQ(text, "abcde");

  uint8_t bytes[4] = {9, 9, 9, 9};
  const uint8_t source[4] = {1, 2, 3, 4};
  EXPECT_EQ(MemcpyS(bytes, sizeof bytes, source, 3), 0);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(bytes[3], 9);
  // Null pointers with a size of 0 are accepted.
  EXPECT_EQ(MemcpyS(nullptr, 0, nullptr, 0), 0);

  ReportChar wide[4] = {};
  const ReportChar abcdef[] = {'a', 'b', 'c', 'd', 'e', 'f', 0};
  // Three characters are copied and the terminator lands in wide[3].
  EXPECT_EQ(WcsncpyS(wide, 4, abcdef, 3), 0);
  EXPECT_EQ(wide[2], 'c');
  EXPECT_EQ(wide[3], 0);
  // "def" and its terminator fill the 4 elements exactly.
  EXPECT_EQ(WcscpyS(wide, 4, abcdef + 3), 0);
  EXPECT_EQ(wide[0], 'd');
}

TEST(Bounded, BadArgumentsAreReported) {
  char text[4] = "ab";
  uint8_t bytes[4] = {};
  ReportChar wide[4] = {};
  const ReportChar longWide[] = {'a', 'b', 'c', 'd', 'e', 0};
  // Each case breaks one precondition and must end in a report rather than a return.
  const struct {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"format into null", [&] { SnprintfS(nullptr, 4, kTruncate, "x"); }},
      {"format into size 0", [&] { SnprintfS(text, 0, kTruncate, "x"); }},
      {"format that overflows without truncation", [&] { SnprintfS(text, 4, 4, "%s", "abcdef"); }},
      {"sprintf that overflows", [&] { SprintfS(text, 3, "%d", 1234); }},
      {"append that overflows", [&] { StrncatS(text, sizeof text, "xyz", 3); }},
      {"append from null", [&] { StrncatS(text, sizeof text, nullptr, 1); }},
      {"copy past the destination", [&] { MemcpyS(bytes, 2, "abcd", 4); }},
      {"copy from null", [&] { MemcpyS(bytes, sizeof bytes, nullptr, 2); }},
      {"copy to null", [&] { MemcpyS(nullptr, 4, "abcd", 4); }},
      {"wide copy that overflows", [&] { WcsncpyS(wide, 4, longWide, 5); }},
      {"wide copy of an over-long text", [&] { WcscpyS(wide, 4, longWide); }},
      {"wide copy from null", [&] { WcscpyS(wide, 4, nullptr); }},
  };
  for (const auto& c : cases) {
    // The text is reset before each case, since a reported call may have cleared it.
    std::strcpy(text, "ab");
    EXPECT_TRUE(Reports(c.call)) << c.what;
  }
}

TEST(Bounded, WithoutAHandlerBadArgumentsFailWithTheRuntimesCodes) {
  uint8_t bytes[4] = {7, 7, 7, 7};
  // Copying 4 bytes into a destination of 2 fails with ERANGE: the 2 destination bytes are zeroed
  // and bytes beyond that size keep their 7s.
  EXPECT_EQ(WithoutHandler([&] { return MemcpyS(bytes, 2, "abcd", 4); }), ERANGE);
  EXPECT_EQ(bytes[0], 0);  // the destination is cleared, not half-written
  EXPECT_EQ(bytes[2], 7);
  EXPECT_EQ(WithoutHandler([&] { return MemcpyS(bytes, 4, nullptr, 4); }), EINVAL);
  char text[4] = "ab";
  // The over-long append empties the destination instead of leaving part of it appended.
  EXPECT_EQ(WithoutHandler([&] { return StrncatS(text, sizeof text, "xyz", 3); }), ERANGE);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(WithoutHandler([&] { return SnprintfS(text, 4, 4, "%s", "abcdef"); }), -1);
  EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace tervane::platform
