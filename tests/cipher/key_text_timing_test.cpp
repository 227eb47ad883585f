// SPDX-License-Identifier: Apache-2.0
// Counting the key text's characters (the length test of encrypt and
// decrypt) takes no branch and computes no address from the key's bytes, in
// the C locale and in UTF-8, for ASCII keys and for binary keys with bytes of
// 0x80 and above: the count reveals the key's length and nothing else.
// Checked the ctgrind way under valgrind's memcheck (the
// valgrind_key_text_timing test): the key's bytes are marked undefined, its
// NUL stays defined, and every report during the call fails but those of the
// copying loop's two stops (at the NUL, or once the count passes the limit),
// which reveal the length and are suppressed by name (constant_time.supp):
// a branch in the counting itself is still reported. On the paths with AES
// instructions, the constant-time ones, nothing else in the call may report
// either.
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "tervane.h"

namespace tervane::test {
namespace {

struct KeyText {
  const char* name;
  std::string bytes;  // 32 bytes, no NUL
};

std::vector<KeyText> KeyTexts() {
  std::string ascii;
  std::string high;
  std::string mixed;
  for (int i = 0; i < 32; ++i) {
    ascii += static_cast<char>('a' + i % 26);
    high += static_cast<char>(0x80 + (i * 37) % 128);
    mixed += static_cast<char>(i % 2 == 0 ? 'A' + i % 26 : 0x80 + (i * 53) % 128);
  }
  std::string twoByte;
  for (int i = 0; i < 16; ++i) twoByte += "\xC3\xA9";  // é
  std::string threeByte = "ab";
  for (int i = 0; i < 10; ++i) threeByte += "\xE2\x82\xAC";  // €
  return {{"ASCII", ascii},
          {"bytes of 0x80 and above", high},
          {"ASCII and high bytes alternating", mixed},
          {"two-byte UTF-8 characters", twoByte},
          {"three-byte UTF-8 characters", threeByte}};
}

std::string RijndaelPath128() {
  char paths[256] = {};
  tervane_paths(paths, sizeof paths);
  const std::string line = paths;
  const std::size_t at = line.find("rijndael128=");
  if (at == std::string::npos) return "";
  const std::size_t begin = at + std::strlen("rijndael128=");
  return line.substr(begin, line.find(' ', begin) - begin);
}

// Reports of one encrypt with the key's 32 bytes undefined.
unsigned ReportsOfOneCall(const std::string& text, uint32_t keyWords) {
  char key[33];
  std::memcpy(key, text.data(), 32);
  key[32] = '\0';
  unsigned char data[48];
  for (int i = 0; i < 48; ++i) data[i] = static_cast<unsigned char>(i);
  unsigned char iv[16];
  VALGRIND_MAKE_MEM_UNDEFINED(key, 32);
  const unsigned before = VALGRIND_COUNT_ERRORS;
  const int result = encrypt(data, 4, keyWords, iv, key, sizeof data);
  const unsigned reports = VALGRIND_COUNT_ERRORS - before;
  VALGRIND_MAKE_MEM_DEFINED(key, sizeof key);
  VALGRIND_MAKE_MEM_DEFINED(data, sizeof data);
  EXPECT_EQ(result, 1);
  return reports;
}

TEST(KeyTextTiming, CountingTheKeyTextTakesNoBranchOnItsBytes) {
  if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "meaningful under valgrind's memcheck only";
  const std::string path = RijndaelPath128();
  if (path.rfind("aes-ni", 0) != 0 && path.rfind("vaes", 0) != 0) {
    GTEST_SKIP() << "the 128-bit block takes the " << path << " path, not a constant-time one";
  }
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    for (const KeyText& text : KeyTexts()) {
      for (uint32_t keyWords : {4u, 6u, 8u}) {
        const unsigned reports = ReportsOfOneCall(text.bytes, keyWords);
        std::printf("%-8s %-34s key %3u: %u reports\n", locale, text.name, 32 * keyWords, reports);
        EXPECT_EQ(reports, 0u) << locale << ", " << text.name << ", key " << 32 * keyWords;
      }
    }
  }
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace tervane::test
