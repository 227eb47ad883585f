// SPDX-License-Identifier: Apache-2.0
// The call frame from inside: what each kind of escaping exception turns
// into, the failure text, the holder's fate, and serialisation of calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "digest/sha512_hash.h"
#include "frame/call_frame.h"
#include "frame/entry_point.h"
#include "frame/failure_text.h"
#include "frame/holder.h"
#include "support/failing_allocator.h"
#include "support/host.h"
#include "support/threads.h"
#include "tervane.h"

namespace tervane::test {
namespace {

std::string FailureText() { return std::string(LastErrorText()); }

std::string PointerText(uintptr_t address) {
  char text[32];
  // Pads to two hex digits per pointer byte, in upper case, so on a 64-bit build 0x1234 prints as
  // 0000000000001234, matching the address part of the expected failure text.
  std::snprintf(text, sizeof text, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)), address);
  return text;
}

platform::FaultRecord Fault(uint32_t code, uintptr_t address) {
  return platform::FaultRecord{code, reinterpret_cast<void*>(address), 0};
}

class LongException : public std::exception {
 public:
  const char* what() const noexcept override { return m_text.c_str(); }
  // 3000 characters, well past the 1024 at which the frame cuts the failure text.
  std::string m_text = std::string(3000, 'x');
};

struct EscapeCase {
  const char* what;
  void (*raise)();
  uint32_t status;
  std::string text;
};

TEST(CallFrame, TurnsEachEscapingExceptionIntoItsStatusAndText) {
  // Each case pairs one thrown value with the status and failure text the frame must leave; the
  // details case shows the line number printed in decimal and the second value in lower-case hex
  // (1234 and 0xabc give "1234 : abc").
  const EscapeCase cases[] = {
      {"empty report", [] { throw new InvalidParameterException(); }, ERR_INVALID_PARAMETER,
       "0 : 0"},
      {"report with details",
       [] {
         auto* report = new InvalidParameterException();
         report->SetReport(nullptr, nullptr, nullptr, 1234, 0xabc);
         throw report;
       },
       ERR_INVALID_PARAMETER, "1234 : abc"},
      {"access violation", [] { throw access_violation(Fault(0xC0000005, 0x1234)); }, ERR_EXCEPTION,
       "access violation( c0000005 ) Address: " + PointerText(0x1234)},
      {"integer divide", [] { throw divide_by_zero(Fault(0xC0000094, 0xBEEF0)); }, ERR_EXCEPTION,
       "devide by zero( c0000094 ) Address: " + PointerText(0xBEEF0)},
      {"plain structured exception", [] { throw CSEHException(Fault(0xC0000090, 0x10)); },
       ERR_EXCEPTION, "exception( c0000090 ) Address: " + PointerText(0x10)},
      {"out of memory", [] { throw std::bad_alloc(); }, ERR_EXCEPTION, "bad allocation"},
      {"other std::exception", [] { throw std::runtime_error("boom"); }, ERR_EXCEPTION, "boom"},
      {"not an exception class", [] { throw 42; }, ERR_EXCEPTION, "unknown exception"},
  };
  for (const EscapeCase& c : cases) {
    // Clearing the status first means any status seen afterwards was set by the frame for this
    // case, not left by the previous one.
    SetStatus(0);
    EXPECT_EQ(RunFrame([&] {
                c.raise();
                return 1;
              }),
              0)
        << c.what;
    EXPECT_EQ(LastStatus(), c.status) << c.what;
    EXPECT_EQ(FailureText(), c.text) << c.what;
  }
  // The out-of-memory case destroys the holder (see OnlyOutOfMemoryDestroysTheHolder), so it is
  // recreated for the tests that follow.
  EnsureHolder();
}

TEST(CallFrame, ReturnsTheOperationsResultAndStatusUnchanged) {
  // A nonzero status set before a successful call must survive it: the frame only writes the
  // status when something escapes.
  SetStatus(0x77);
  EXPECT_EQ(RunFrame([] { return 1; }), 1);
  EXPECT_EQ(LastStatus(), 0x77u);
  EXPECT_EQ(RunFrame([] {
              // A status the operation sets itself while returning normally is passed through
              // untouched.
              platform::SetLastError(ERR_MD5_EMPTY);
              return 0;
            }),
            0);
  EXPECT_EQ(LastStatus(), ERR_MD5_EMPTY);
}

TEST(CallFrame, CutsTheFailureTextAt1024Characters) {
  RunFrame([]() -> int { throw LongException(); });
  EXPECT_EQ(std::strlen(LastErrorText()), 1024u);
  EXPECT_EQ(FailureText(), std::string(1024, 'x'));
}

TEST(CallFrame, LaterTextReplacesEarlierAndSuccessLeavesItAlone) {
  RunFrame([]() -> int { throw std::runtime_error("a rather long first failure text"); });
  RunFrame([]() -> int { throw std::runtime_error("short"); });
  EXPECT_EQ(FailureText(), "short");
  uint8_t digest[16];
  // A successful call through the public entry point must not clear or overwrite the failure text
  // from the earlier failure.
  ASSERT_EQ(md5hash("abc", digest, 3), 1);
  EXPECT_EQ(FailureText(), "short");
}

TEST(CallFrame, OnlyOutOfMemoryDestroysTheHolder) {
  EnsureHolder();
  CTervane* holder = g_pTervane;
  RunFrame([]() -> int { throw new InvalidParameterException(); });
  RunFrame([]() -> int { throw access_violation(Fault(0xC0000005, 0)); });
  RunFrame([]() -> int { throw std::runtime_error("other"); });
  // None of the three non-memory escapes may replace or free the holder, so the pointer stays the
  // same.
  EXPECT_EQ(g_pTervane, holder);

  RunFrame([]() -> int { throw std::bad_alloc(); });
  EXPECT_EQ(g_pTervane, nullptr);
  EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
  EnsureHolder();
}

TEST(CallFrame, OutOfMemoryCreatingTheHolderFailsTheCallAndTheNextCallRecovers) {
  // With no holder, the next call must create one, which is where the injected allocation failure
  // lands.
  DestroyHolder();
  char text[33];
  {
    // Scoped so that the recovery call below runs after it is gone.
    AllocationFailure failNext;
    EXPECT_EQ(md5digest("abc", text, 3), 0);
    EXPECT_TRUE(failNext.happened());
  }
  EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
  EXPECT_EQ(FailureText(), "bad allocation");
  EXPECT_EQ(g_pTervane, nullptr);

  // The first call after the failure creates the holder again and gives the correct digest of
  // "abc".
  ASSERT_EQ(md5digest("abc", text, 3), 1);
  EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_NE(g_pTervane, nullptr);
}

// The frame takes no lock: calls from several threads are inside it at the
// same time. Each call waits (up to a bound) until all are in; a frame that
// let only one in at a time would leave every wait to run out.
TEST(CallFrame, CallsFromConcurrentThreadsRunTogether) {
  if (!ThreadsCanOverlap()) GTEST_SKIP() << "threads cannot overlap under this emulator";
  constexpr int kThreads = 4;
  std::atomic<int> inside{0};
  std::atomic<int> sawAll{0};
  RunThreads(kThreads, [&](int) {
    RunFrame([&] {
      inside.fetch_add(1);
      // Bounded wait: a frame that serialised calls makes this test fail after ten seconds instead
      // of hanging.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (inside.load() < kThreads && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      // Counted only when all threads were inside together, so sawAll reaches kThreads only if
      // every call overlapped with the others.
      if (inside.load() == kThreads) sawAll.fetch_add(1);
      return 1;
    });
  });
  EXPECT_EQ(sawAll.load(), kThreads);
}

TEST(CallFrame, ConcurrentDigestsAreAllCorrect) {
  if (!ThreadsCanOverlap()) GTEST_SKIP() << "threads cannot overlap under this emulator";
  int wrong = 0;
  RunThreads(6, [&](int) {
    for (int i = 0; i < 100; ++i) {
      char text[33];
      // 14 is the length of "message digest"; the call must return 1 and give the known digest on
      // every one of 600 calls.
      if (md5digest("message digest", text, 14) != 1 ||
          std::strcmp(text, "f96b697d7cb7938d525a2f31aaf161d0") != 0) {
        RunFrame([&] { return ++wrong; });
      }
    }
  });
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tervane::test
