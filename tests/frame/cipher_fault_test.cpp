// SPDX-License-Identifier: Apache-2.0
// A host's bad key or vector pointer inside encrypt and decrypt: the fault is
// contained on any thread, reported as an access violation, leaves the
// caller's data alone and no key material on the holder, and the next call
// works.
#include <gtest/gtest.h>

#include <cfenv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/aes.h"
#include "cipher/engine_state.h"
#include "frame/failure_text.h"
#include "frame/holder.h"
#include "support/guarded_buffer.h"
#include "support/hex.h"
#include "support/host.h"
#include "support/threads.h"
#include "tervane.h"

namespace tervane::test {
namespace {

// The failure text of a contained access violation: its prefix, then the
// faulting instruction as upper-case hex digits, one per pointer nibble.
// Under the emulator an access violation arrives as an illegal instruction;
// containment, status and address still hold.
bool IsAccessViolationText(const std::string& text) {
  const char* const prefixes[] = {"access violation( c0000005 ) Address: ",
                                  RunningUnderEmulator()
                                      ? "exception( c000001d ) Address: "
                                      : "access violation( c0000005 ) Address: "};
  for (const char* prefix : prefixes) {
    const std::string start(prefix);
    if (text.compare(0, start.size(), start) != 0) continue;
    const std::string address = text.substr(start.size());
    if (address.size() != 2 * sizeof(void*)) return false;
    for (char c : address) {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return address != std::string(address.size(), '0');
  }
  return false;
}

enum class Operation { kEncrypt, kDecrypt };

struct BadPointerCase {
  const char* name;
  Operation operation;
  uint32_t keyWords;
  // Which pointer is bad: the key text cannot be read at all, the key text
  // ends right before an inaccessible page (so keying reads past it), or
  // decrypt's vector cannot be read.
  enum { kKeyUnreadable, kKeyRunsOff, kVectorUnreadable } bad;
  // Whether the engine was keyed (and must have been wiped) when it faulted.
  bool faultsWhileKeying;
};

const BadPointerCase kCases[] = {
    {"encrypt, unreadable key", Operation::kEncrypt, 4, BadPointerCase::kKeyUnreadable, false},
    {"decrypt, unreadable key", Operation::kDecrypt, 8, BadPointerCase::kKeyUnreadable, false},
    {"encrypt, key runs into an unreadable page", Operation::kEncrypt, 8,
     BadPointerCase::kKeyRunsOff, true},
    {"decrypt, key runs into an unreadable page", Operation::kDecrypt, 6,
     BadPointerCase::kKeyRunsOff, true},
    {"decrypt, unreadable vector", Operation::kDecrypt, 4, BadPointerCase::kVectorUnreadable, true},
};

constexpr char kKey[] = "a key of 32 characters, exactly";

// A full encrypt and decrypt round trip that must succeed; leaves the engine
// on the holder.
void ExpectRoundTrip(uint32_t keyWords) {
  const std::vector<uint8_t> plain = Pattern(64, keyWords);
  std::vector<uint8_t> data = plain;
  uint8_t iv[16];
  SetStatus(ERR_EXCEPTION);
  ASSERT_EQ(encrypt(data.data(), 4, keyWords, iv, kKey, 64), 1);
  EXPECT_EQ(LastStatus(), 0u);
  EXPECT_NE(data, plain);
  ASSERT_EQ(decrypt(data.data(), 4, keyWords, iv, kKey, 64), 1);
  EXPECT_EQ(LastStatus(), 0u);
  EXPECT_EQ(data, plain);
}

void RunBadPointerCases() {
  GuardedBuffer unreadableKey(64);
  unreadableKey.Protect(Access::kNone);
  GuardedBuffer shortKey(4);  // "abc" and its NUL, then the inaccessible page
  std::memcpy(shortKey.data(), "abc", 4);
  GuardedBuffer unreadableVector(32);
  unreadableVector.Protect(Access::kNone);

  // Every block size: the wide paths work through the blocks in another
  // order, and a vector that faults must still find the data untouched.
  for (const uint32_t blockWords : {4u, 6u, 8u}) {
    for (const BadPointerCase& c : kCases) {
      ExpectRoundTrip(c.keyWords);

      const std::vector<uint8_t> plain = Pattern(96, 7);
      std::vector<uint8_t> data = plain;
      std::vector<uint8_t> iv(32, 0x5A);
      const char* key = kKey;
      const uint8_t* vector = iv.data();
      if (c.bad == BadPointerCase::kKeyUnreadable) {
        key = reinterpret_cast<const char*>(unreadableKey.data());
      } else if (c.bad == BadPointerCase::kKeyRunsOff) {
        key = reinterpret_cast<const char*>(shortKey.data());
      } else {
        vector = unreadableVector.data();
      }

      SetStatus(0);
      PublishFailureText("");
      const int result = c.operation == Operation::kEncrypt
                             ? encrypt(data.data(), blockWords, c.keyWords, iv.data(), key, 96)
                             : decrypt(data.data(), blockWords, c.keyWords, vector, key, 96);
      EXPECT_EQ(result, 0) << c.name << " block " << blockWords;
      EXPECT_EQ(LastStatus(), ERR_EXCEPTION) << c.name << " block " << blockWords;
      const std::string text(LastErrorText());
      EXPECT_TRUE(IsAccessViolationText(text)) << c.name << " block " << blockWords << ": " << text;

      EXPECT_EQ(data, plain) << c.name << " block " << blockWords
                             << ": the data must not be touched";
      // The holder stays.
      ASSERT_NE(g_pTervane, nullptr) << c.name << " block " << blockWords;
      if (!c.faultsWhileKeying && c.operation == Operation::kEncrypt) {
        EXPECT_EQ(iv, std::vector<uint8_t>(32, 0x5A))
            << c.name << " block " << blockWords << ": no vector drawn yet";
      }
      ExpectRoundTrip(c.keyWords);
    }
  }
}

TEST(CipherFaults, BadPointersOnTheLoadingThread) { RunBadPointerCases(); }

// A fault in a call made right after load, before any other, leaves the
// library as usable as ever.
TEST(CipherFaults, UnreadableKeyOnTheFirstCall) {
  DestroyHolder();
  GuardedBuffer unreadableKey(32);
  unreadableKey.Protect(Access::kNone);
  std::vector<uint8_t> data(16, 1);
  uint8_t iv[16] = {};
  EXPECT_EQ(encrypt(data.data(), 4, 4, iv, reinterpret_cast<const char*>(unreadableKey.data()), 16),
            0);
  EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
  ASSERT_NE(g_pTervane, nullptr);
  ExpectRoundTrip(4);
}

// The exports leave the floating-point control state alone and so do not
// save it: after a fault they contained, the caller still has its own.
TEST(CipherFaults, CallerKeepsItsRoundingModeAcrossAFault) {
  GuardedBuffer unreadableKey(32);
  unreadableKey.Protect(Access::kNone);
  std::vector<uint8_t> data(16, 1);
  uint8_t iv[16] = {};
  const int before = std::fegetround();
  for (const int mode : {FE_TOWARDZERO, FE_UPWARD}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    const int result =
        encrypt(data.data(), 4, 4, iv, reinterpret_cast<const char*>(unreadableKey.data()), 16);
    const int after = std::fegetround();
    std::fesetround(before);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
    EXPECT_EQ(after, mode);
  }
}

// Last, after every case on the loading thread: under the emulator a
// fault on the first thread crashes the emulator once another thread has
// been started.
TEST(CipherFaultsOnANewThread, BadPointers) {
  RunThreads(1, [](int) { RunBadPointerCases(); });
}

}  // namespace
}  // namespace tervane::test
