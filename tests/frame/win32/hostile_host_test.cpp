// SPDX-License-Identifier: Apache-2.0
// A demanding Windows host: guard pages under the library's reads, a loader
// lock held by another thread, the host's own vectored handler calling in or
// jumping out while it handles a fault inside a call, and a thread ended
// inside a call. Each is contained, and the library goes on serving every
// thread. Every fault here is raised on a thread of its own, and the tests
// that skip under the emulator come first: there a fault or a skip on the
// first thread is fatal once other threads have run.
#include "support/host.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cipher/aes.h"
#include "cipher/engine_state.h"
#include "frame/failure_text.h"
#include "frame/holder.h"
#include "support/guarded_buffer.h"
#include "support/hex.h"
#include "support/threads.h"
#include "tervane.h"

namespace tervane::test {
namespace {

constexpr char kKey[] = "a key of 32 characters, exactly";
constexpr DWORD kPatienceMs = 10000;

// The thread's information block, read through its self pointer (GCC 12
// misreads the header's NtCurrentTeb as an out-of-bounds access).
NT_TIB* ThreadInformation() {
  NT_TIB* information;
#if defined(__x86_64__)
  asm volatile("movq %%gs:0x30, %0" : "=r"(information));
#else
  asm volatile("movl %%fs:0x18, %0" : "=r"(information));
#endif
  return information;
}

bool IsGuarded(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  return VirtualQuery(address, &region, sizeof region) != 0 && (region.Protect & PAGE_GUARD) != 0;
}

void SetGuard(void* page) {
  DWORD previous;
  ASSERT_TRUE(VirtualProtect(page, PageSize(), PAGE_READWRITE | PAGE_GUARD, &previous));
}

void ExpectRoundTrip() {
  const std::vector<uint8_t> plain = Pattern(64, 3);
  std::vector<uint8_t> data = plain;
  uint8_t iv[16];
  ASSERT_EQ(encrypt(data.data(), 4, 8, iv, kKey, 64), 1);
  ASSERT_EQ(decrypt(data.data(), 4, 8, iv, kKey, 64), 1);
  EXPECT_EQ(data, plain);
}

// A thread whose stack the test can point the library at: it reports the
// lowest committed address of its stack and waits; when let go it uses a
// good deal more stack, which needs its guard page, and ends with code 7.
struct StackThread {
  HANDLE thread = nullptr;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  uint8_t* stackLimit = nullptr;

  static int UseStack(int depth) {
    volatile uint8_t frame[1024];
    frame[0] = static_cast<uint8_t>(depth);
    frame[sizeof frame - 1] = static_cast<uint8_t>(depth);
    return depth == 0 ? frame[0] : UseStack(depth - 1) + frame[sizeof frame - 1] - depth;
  }

  static DWORD WINAPI Run(LPVOID argument) {
    auto* self = static_cast<StackThread*>(argument);
    self->stackLimit = static_cast<uint8_t*>(ThreadInformation()->StackLimit);
    SetEvent(self->ready);
    WaitForSingleObject(self->go, INFINITE);
    return UseStack(200) == 0 ? 7 : 8;
  }

  StackThread() { thread = CreateThread(nullptr, 256 * 1024, &Run, this, 0, nullptr); }
  ~StackThread() {
    SetEvent(go);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(ready);
    CloseHandle(go);
  }

  // The guard page under the committed part of its stack, or null.
  uint8_t* GuardPage() {
    WaitForSingleObject(ready, INFINITE);
    for (int page = 1; page <= 4; ++page) {
      uint8_t* candidate = stackLimit - page * PageSize();
      if (IsGuarded(candidate)) return candidate;
    }
    return nullptr;
  }
};

// --- Guard pages ---------------------------------------------------------

struct GuardCase {
  const char* name;
  bool encrypting;
  enum { kKeyInGuard, kKeyRunsIntoGuard, kVectorInGuard, kKeyOnThreadStackGuard } where;
};

void RunGuardCases() {
  const GuardCase cases[] = {
      {"encrypt, key in a guard page", true, GuardCase::kKeyInGuard},
      {"decrypt, key text runs into a guard page", false, GuardCase::kKeyRunsIntoGuard},
      {"decrypt, vector in a guard page", false, GuardCase::kVectorInGuard},
      {"encrypt, key on another thread's stack guard page", true,
       GuardCase::kKeyOnThreadStackGuard},
  };
  for (const GuardCase& c : cases) {
    ExpectRoundTrip();
    // Two pages: the second is the guarded one.
    auto* pages = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 2 * PageSize(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    uint8_t* guarded = pages + PageSize();
    std::memset(pages, 'k', 2 * PageSize());
    SetGuard(guarded);

    // Under the emulator a second thread may not run beside this one.
    std::unique_ptr<StackThread> other;
    if (c.where == GuardCase::kKeyOnThreadStackGuard) {
      if (!ThreadsCanOverlap()) continue;
      other = std::make_unique<StackThread>();
    }
    const char* key = kKey;
    const uint8_t* vector = nullptr;
    std::vector<uint8_t> iv(16, 0x5A);
    vector = iv.data();
    uint8_t* touched = guarded;
    switch (c.where) {
      case GuardCase::kKeyInGuard:
        key = reinterpret_cast<const char*>(guarded);
        break;
      case GuardCase::kKeyRunsIntoGuard:  // ten characters, no NUL before the guard
        key = reinterpret_cast<const char*>(guarded - 10);
        break;
      case GuardCase::kVectorInGuard:
        vector = guarded;
        break;
      case GuardCase::kKeyOnThreadStackGuard:
        touched = other->GuardPage();
        ASSERT_NE(touched, nullptr) << c.name << ": no guard page below the thread's stack";
        key = reinterpret_cast<const char*>(touched);
        break;
    }

    const std::vector<uint8_t> plain = Pattern(48, 7);
    std::vector<uint8_t> data = plain;
    SetStatus(0);
    PublishFailureText("");
    const int result = c.encrypting ? encrypt(data.data(), 4, 8, iv.data(), key, 48)
                                    : decrypt(data.data(), 4, 8, vector, key, 48);
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(LastStatus(), ERR_EXCEPTION) << c.name;
    // A guard-page fault has no class of its own.
    const std::string text(LastErrorText());
    const std::string prefix = RunningUnderEmulator() ? "exception( " : "exception( 80000001 )";
    EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << c.name << ": " << text;
    EXPECT_EQ(data, plain) << c.name;
    // The library touched the page and put its guard back.
    EXPECT_TRUE(IsGuarded(touched)) << c.name;
    ExpectRoundTrip();

    // The other thread's stack still grows through its guard page.
    if (other != nullptr) {
      SetEvent(other->go);
      WaitForSingleObject(other->thread, INFINITE);
      DWORD exitCode = 0;
      GetExitCodeThread(other->thread, &exitCode);
      EXPECT_EQ(exitCode, 7u) << c.name;
    }
    VirtualFree(pages, 0, MEM_RELEASE);
  }
}

// --- The host's vectored handler, called before the library's ------------

// The thread whose faults the host's handler acts on, and what it does.
volatile DWORD g_hostThread = 0;
enum class HostAction { kCallIn, kJumpOut, kBlock };
volatile HostAction g_hostAction = HostAction::kCallIn;
volatile int g_nestedResult = -1;
volatile DWORD g_nestedStatus = 0;
HANDLE g_hostInside = nullptr;

void* g_jump[5];
void* g_jumpExceptionList = nullptr;

// Where the host's handler sends the thread to leave the call.
[[noreturn]] void JumpBack() {
  ThreadInformation()->ExceptionList =
      static_cast<struct _EXCEPTION_REGISTRATION_RECORD*>(g_jumpExceptionList);
  __builtin_longjmp(g_jump, 1);
}

LONG CALLBACK HostFirstHandler(EXCEPTION_POINTERS* pointers) {
  if (GetCurrentThreadId() != g_hostThread) return EXCEPTION_CONTINUE_SEARCH;
  g_hostThread = 0;  // once
  switch (g_hostAction) {
    case HostAction::kCallIn: {
      const DWORD status = GetLastError();
      char text[33];
      g_nestedResult = md5digest("abc", text, 3);
      g_nestedStatus = GetLastError();
      SetLastError(status);
      return EXCEPTION_CONTINUE_SEARCH;
    }
    case HostAction::kJumpOut: {
      CONTEXT* context = pointers->ContextRecord;
#if defined(__x86_64__)
      context->Rsp = ((context->Rsp - 128) & ~static_cast<DWORD64>(15)) - 8;
      context->Rip = reinterpret_cast<DWORD64>(&JumpBack);
#else
      context->Esp = ((context->Esp - 128) & ~static_cast<DWORD>(15)) - 4;
      context->Eip = reinterpret_cast<DWORD>(&JumpBack);
#endif
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    case HostAction::kBlock:
      SetEvent(g_hostInside);
      Sleep(INFINITE);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

class HostHandlerFirst : public testing::Test {
 protected:
  void SetUp() override {
    m_handler = AddVectoredExceptionHandler(1, &HostFirstHandler);
    ASSERT_NE(m_handler, nullptr);
    m_unreadable.Protect(Access::kNone);
  }
  void TearDown() override {
    g_hostThread = 0;
    RemoveVectoredExceptionHandler(m_handler);
  }

  GuardedBuffer m_unreadable{16};
  PVOID m_handler = nullptr;

 public:
  // decrypt whose vector faults: the call holds the lock when the host's
  // handler runs.
  int FaultingDecrypt() {
    std::vector<uint8_t> data(32, 1);
    return decrypt(data.data(), 4, 4, m_unreadable.data(), kKey, 32);
  }
};

// A call run on a thread of its own, started ahead of time (a thread cannot
// start while another holds the loader lock); Finished() lets it run and
// tells whether it ended within the patience. A thread that did not stays
// stuck and keeps its state, which is therefore never freed.
class TimedCall {
 public:
  template <typename Call>
  explicit TimedCall(Call call)
      : m_state(new State{std::function<void()>(call), CreateEventA(nullptr, TRUE, FALSE, nullptr),
                          CreateEventA(nullptr, TRUE, FALSE, nullptr),
                          CreateEventA(nullptr, TRUE, FALSE, nullptr)}),
        m_thread(CreateThread(nullptr, 0, &Run, m_state, 0, nullptr)) {
    // Past its start-up, which takes the loader lock.
    WaitForSingleObject(m_state->running, INFINITE);
  }
  ~TimedCall() {
    if (!m_finished) return;
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_state->start);
    CloseHandle(m_state->running);
    CloseHandle(m_state->done);
    delete m_state;
  }

  bool Finished() {
    SetEvent(m_state->start);
    // The call's end, not the thread's: a thread ends under the loader lock.
    m_finished = WaitForSingleObject(m_state->done, kPatienceMs) == WAIT_OBJECT_0;
    return m_finished;
  }

 private:
  struct State {
    std::function<void()> call;
    HANDLE start;
    HANDLE running;
    HANDLE done;
  };
  static DWORD WINAPI Run(LPVOID argument) {
    auto* state = static_cast<State*>(argument);
    SetEvent(state->running);
    WaitForSingleObject(state->start, INFINITE);
    state->call();
    SetEvent(state->done);
    return 0;
  }
  State* m_state;
  HANDLE m_thread;
  bool m_finished = false;
};

template <typename Call>
bool FinishesInTime(Call call) {
  return TimedCall(call).Finished();
}

// --- The loader lock -----------------------------------------------------

std::string SiblingPath(const char* file) {
  const std::string library = BuiltLibraryPath();
  return library.substr(0, library.find_last_of("\\/") + 1) + file;
}

DWORD WINAPI LoadProbe(LPVOID) {
  HMODULE probe = LoadLibraryA(SiblingPath("loader_lock_probe.dll").c_str());
  if (probe != nullptr) FreeLibrary(probe);
  return probe != nullptr ? 0 : 1;
}

// Another thread loads a DLL whose DllMain waits: it holds the loader lock.
// A fault inside a call must be contained without waiting for it.
TEST(LoaderLock, FaultInsideACallDoesNotWaitForIt) {
  if (!ThreadsCanOverlap()) GTEST_SKIP() << "threads cannot overlap under this emulator";
  char insideName[64];
  char leaveName[64];
  std::snprintf(insideName, sizeof insideName, "tervane-loader-lock-inside-%lu",
                GetCurrentProcessId());
  std::snprintf(leaveName, sizeof leaveName, "tervane-loader-lock-leave-%lu",
                GetCurrentProcessId());
  HANDLE inside = CreateEventA(nullptr, TRUE, FALSE, insideName);
  HANDLE leave = CreateEventA(nullptr, TRUE, FALSE, leaveName);
  static GuardedBuffer unreadable(16);
  unreadable.Protect(Access::kNone);
  static int result = -1;
  static DWORD status = 0;
  TimedCall faultingCall([] {
    std::vector<uint8_t> data(32, 1);
    result = decrypt(data.data(), 4, 4, unreadable.data(), kKey, 32);
    status = GetLastError();
  });
  HANDLE loader = CreateThread(nullptr, 0, &LoadProbe, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(inside, kPatienceMs), WAIT_OBJECT_0)
      << "the probe DLL did not load";
  EXPECT_TRUE(faultingCall.Finished()) << "the fault waited for the loader lock";
  SetEvent(leave);
  WaitForSingleObject(loader, INFINITE);
  DWORD loaded = 1;
  GetExitCodeThread(loader, &loaded);
  EXPECT_EQ(loaded, 0u);
  CloseHandle(loader);
  CloseHandle(inside);
  CloseHandle(leave);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(status, ERR_EXCEPTION);
}

// TerminateThread ends a thread inside a call (here while the host's
// handler holds it in a fault): the next caller takes the lock over.
TEST_F(HostHandlerFirst, ThreadEndedInsideACallHoldsNothingBack) {
  if (!ThreadsCanOverlap()) GTEST_SKIP() << "threads cannot overlap under this emulator";
  g_hostInside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_hostAction = HostAction::kBlock;
  struct Victim {
    HostHandlerFirst* test;
    static DWORD WINAPI Run(LPVOID argument) {
      g_hostThread = GetCurrentThreadId();
      static_cast<Victim*>(argument)->test->FaultingDecrypt();
      return 0;
    }
  } victim{this};
  HANDLE thread = CreateThread(nullptr, 0, &Victim::Run, &victim, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(g_hostInside, kPatienceMs), WAIT_OBJECT_0);
  ASSERT_TRUE(TerminateThread(thread, 9));
  ASSERT_EQ(WaitForSingleObject(thread, kPatienceMs), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(g_hostInside);

  static int result = -1;
  static char text[33] = {};
  EXPECT_TRUE(FinishesInTime([] { result = md5digest("abc", text, 3); }));
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(FinishesInTime([] { ExpectRoundTrip(); }));
}

// A call made from the handler while the same thread is inside a call runs
// beside it (calls share nothing); the call it interrupted still ends as a
// contained fault.
TEST_F(HostHandlerFirst, CallFromTheHandlerRunsBesideTheInterruptedCall) {
  RunThreads(1, [this](int) {
    g_nestedResult = -1;
    g_hostAction = HostAction::kCallIn;
    g_hostThread = GetCurrentThreadId();
    SetStatus(0);
    EXPECT_EQ(FaultingDecrypt(), 0);
    EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
    EXPECT_EQ(g_nestedResult, 1);
    EXPECT_EQ(g_nestedStatus, 0u);
    char text[33];
    EXPECT_EQ(md5digest("abc", text, 3), 1);
    EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
  });
}

// The handler takes the thread out of the call. The call leaves nothing
// behind: that thread's next call and every other thread's calls work.
TEST_F(HostHandlerFirst, CallLeftByTheHandlerLeavesNothingBehind) {
  RunThreads(1, [this](int) {
    ExpectRoundTrip();
    g_hostAction = HostAction::kJumpOut;
    g_jumpExceptionList = ThreadInformation()->ExceptionList;
    volatile bool left = false;
    if (__builtin_setjmp(g_jump) == 0) {
      g_hostThread = GetCurrentThreadId();
      FaultingDecrypt();
      ADD_FAILURE() << "the call returned instead of being left";
    } else {
      left = true;
    }
    ASSERT_TRUE(left);
    char text[33];
    SetStatus(ERR_EXCEPTION);
    EXPECT_EQ(md5digest("abc", text, 3), 1);
    EXPECT_EQ(LastStatus(), 0u);
    // And the left call's guard is gone: a new fault is contained normally.
    EXPECT_EQ(FaultingDecrypt(), 0);
    EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
  });
  RunThreads(1, [](int) { ExpectRoundTrip(); });
}

TEST(GuardPages, ContainedAndGuardPutBack) {
  RunThreads(1, [](int) { RunGuardCases(); });
}

}  // namespace
}  // namespace tervane::test
