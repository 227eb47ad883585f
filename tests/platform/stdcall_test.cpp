// SPDX-License-Identifier: Apache-2.0
// The 32-bit exports are __stdcall: the callee removes its own arguments.
// A host compiled against other declarations relies on exactly that, so
// each export is called through its address with hand-pushed arguments, and
// the stack pointer must come back to where it was before the pushes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "support/host.h"
#include "tervane.h"

namespace tervane::test {
namespace {

struct StackCall {
  int result;
  uint32_t espBefore;
  uint32_t espAfter;
};

// Pushes words[5] .. words[0] (the last argument first), calls function,
// and records ESP before the first push and after the return. ESP is put
// back afterwards whatever the callee did, so a wrong callee fails the
// test instead of wrecking this frame.
StackCall CallWithWords(void* function, const uint32_t (&words)[6], int count) {
  StackCall call{};
  const uint32_t* top = words + count;
  if (count == 3) {
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl -4(%%ecx)\n\t"
        "pushl -8(%%ecx)\n\t"
        "pushl -12(%%ecx)\n\t"
        "call *%%edx\n\t"
        "movl %%esp, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(call.result), "=S"(call.espBefore), "=D"(call.espAfter), "+c"(top), "+d"(function)
        :
        : "memory", "cc");
  } else {
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl -4(%%ecx)\n\t"
        "pushl -8(%%ecx)\n\t"
        "pushl -12(%%ecx)\n\t"
        "pushl -16(%%ecx)\n\t"
        "pushl -20(%%ecx)\n\t"
        "pushl -24(%%ecx)\n\t"
        "call *%%edx\n\t"
        "movl %%esp, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(call.result), "=S"(call.espBefore), "=D"(call.espAfter), "+c"(top), "+d"(function)
        :
        : "memory", "cc");
  }
  return call;
}

uint32_t Word(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

class Stdcall : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_library.loaded()) << BuiltLibraryPath(); }

  // count is the export's number of arguments: 3 and 6 are pushed as they
  // are; for the others all six words are pushed (the first count are the
  // arguments) and the export must leave the other 6 - count behind.
  void ExpectBalanced(const char* name, const uint32_t (&words)[6], int count, const char* what) {
    void* function = m_library.Symbol(name);
    ASSERT_NE(function, nullptr) << name;
    StackCall call = CallWithWords(function, words, count == 3 ? 3 : 6);
    if (count != 3) call.espAfter += 4 * static_cast<uint32_t>(6 - count);
    EXPECT_EQ(call.espAfter, call.espBefore)
        << name << " (" << what << ") left ESP off by "
        << static_cast<int32_t>(call.espAfter - call.espBefore) << " bytes";
    EXPECT_TRUE(call.result == 0 || call.result == 1)
        << name << " (" << what << ") returned " << call.result;
  }

  LoadedLibrary m_library{BuiltLibraryPath()};
};

// Each digest export on a path that succeeds and on ones that refuse early,
// since every return of the function must remove the same 12 bytes.
TEST_F(Stdcall, DigestExportsRemoveTwelveBytes) {
  static const char message[] = "abc";
  alignas(8) static unsigned char output[129];
  const char* const names[] = {"md5digest", "md5hash",      "sha1digest",
                               "sha1hash",  "sha512digest", "sha512hash"};
  const struct {
    const char* what;
    uint32_t words[6];
  } cases[] = {
      {"digest of 3 bytes", {Word(message), Word(output), 3}},
      {"length 0", {Word(message), Word(output), 0}},
      {"null source", {0, Word(output), 3}},
      {"null output", {Word(message), 0, 3}},
  };
  for (const char* name : names) {
    for (const auto& c : cases) ExpectBalanced(name, c.words, 3, c.what);
  }
}

TEST_F(Stdcall, CipherExportsRemoveTwentyFourBytes) {
  alignas(8) static unsigned char data[64];
  alignas(8) static unsigned char iv[32];
  static const char key[] = "0123456789abcdef0123456789abcdef";
  const struct {
    const char* what;
    uint32_t words[6];
  } cases[] = {
      {"4-word blocks and key", {Word(data), 4, 4, Word(iv), Word(key), 32}},
      {"8-word blocks and key", {Word(data), 8, 8, Word(iv), Word(key), 64}},
      {"block size 5", {Word(data), 5, 4, Word(iv), Word(key), 32}},
      {"key size 7", {Word(data), 4, 7, Word(iv), Word(key), 32}},
      {"length 0", {Word(data), 4, 4, Word(iv), Word(key), 0}},
      {"partial block", {Word(data), 4, 4, Word(iv), Word(key), 17}},
      {"null data", {0, 4, 4, Word(iv), Word(key), 32}},
  };
  for (const char* name : {"encrypt", "decrypt"}) {
    for (const auto& c : cases) {
      std::memset(data, 0x5a, sizeof data);
      ExpectBalanced(name, c.words, 6, c.what);
    }
  }
}

// The incremental exports, each with its own number of arguments, on a
// path that succeeds and on refusals.
TEST_F(Stdcall, IncrementalExportsRemoveTheirArguments) {
  alignas(8) static unsigned char digestState[TERVANE_DIGEST_STATE_SIZE];
  alignas(8) static unsigned char cbcState[TERVANE_CBC_STATE_SIZE];
  alignas(8) static unsigned char data[64];
  alignas(8) static unsigned char iv[32];
  alignas(8) static unsigned char output[64];
  static const char key[] = "0123456789abcdef0123456789abcdef";
  const struct {
    const char* name;
    int count;
    const char* what;
    uint32_t words[6];
  } calls[] = {
      {"tervane_digest_begin", 2, "SHA-512", {Word(digestState), TERVANE_SHA512}},
      {"tervane_digest_update", 3, "3 bytes", {Word(digestState), Word(key), 3}},
      {"tervane_digest_update", 3, "null source", {Word(digestState), 0, 3}},
      {"tervane_digest_finish", 3, "64 bytes", {Word(digestState), Word(output), 64}},
      {"tervane_digest_finish", 3, "ended state", {Word(digestState), Word(output), 64}},
      {"tervane_digest_begin", 2, "algorithm 9", {Word(digestState), 9}},
      {"tervane_cbc_encrypt_begin", 5, "AES-256", {Word(cbcState), 4, 8, Word(iv), Word(key)}},
      {"tervane_cbc_update", 3, "two blocks", {Word(cbcState), Word(data), 32}},
      {"tervane_cbc_update", 3, "partial block", {Word(cbcState), Word(data), 17}},
      {"tervane_cbc_end", 1, "ended state", {Word(cbcState)}},
      {"tervane_cbc_decrypt_begin",
       5,
       "256-bit block",
       {Word(cbcState), 8, 8, Word(iv), Word(key)}},
      {"tervane_cbc_end", 1, "live state", {Word(cbcState)}},
      {"tervane_cbc_decrypt_begin", 5, "block size 5", {Word(cbcState), 5, 4, Word(iv), Word(key)}},
  };
  for (const auto& c : calls) ExpectBalanced(c.name, c.words, c.count, c.what);
}

}  // namespace
}  // namespace tervane::test
