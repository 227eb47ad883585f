// SPDX-License-Identifier: Apache-2.0
// The host's own fault handling while the library is loaded and after it is
// unloaded: the library's signal handlers must hand the host's faults on as
// if they were not there, and leave nothing of theirs behind at unload.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>

#include "support/guarded_buffer.h"
#include "support/host.h"
#include "support/threads.h"
#include "tervane.h"

namespace tervane::test {
namespace {

using Md5Digest = int (*)(const void*, char*, uint32_t);
using Encrypt = int (*)(unsigned char*, uint32_t, uint32_t, unsigned char*, const char*, uint32_t);
using GetStatus = uint32_t (*)();

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// What the host's handler saw of the last signal.
sigjmp_buf g_hostJump;
volatile sig_atomic_t g_hostSignal = 0;
void* volatile g_hostAddress = nullptr;
volatile int g_hostCode = 0;

void HostInfoHandler(int signal, siginfo_t* info, void*) {
  g_hostSignal = signal;
  g_hostAddress = info->si_addr;
  g_hostCode = info->si_code;
  siglongjmp(g_hostJump, 1);
}

void HostPlainHandler(int signal) {
  g_hostSignal = signal;
  g_hostAddress = nullptr;
  siglongjmp(g_hostJump, 1);
}

volatile int g_zero = 0;
volatile int g_quotient = 0;

// The host's own faults, outside any library call.
void HostWrite(void* address) { *static_cast<volatile uint8_t*>(address) = 1; }
// The division by zero is the point: the sanitizer is told so.
__attribute__((no_sanitize("integer-divide-by-zero"))) void HostDivide() {
  g_quotient = 7 / g_zero;
}

// Runs fault() under the host's jump buffer; the signal the host's handler
// got, or 0 if none.
template <typename Fault>
int HostSignalFrom(Fault fault) {
  g_hostSignal = 0;
  g_hostAddress = nullptr;
  if (sigsetjmp(g_hostJump, 1) == 0) fault();
  return g_hostSignal;
}

class SavedActions {
 public:
  SavedActions() {
    for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], nullptr, &m_actions[i]);
  }
  ~SavedActions() {
    for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], &m_actions[i], nullptr);
  }
  const struct sigaction& operator[](int i) const { return m_actions[i]; }

 private:
  struct sigaction m_actions[4];
};

struct sigaction InfoAction() {
  struct sigaction action {};
  action.sa_sigaction = &HostInfoHandler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return action;
}

struct sigaction PlainAction() {
  struct sigaction action {};
  action.sa_handler = &HostPlainHandler;
  sigemptyset(&action.sa_mask);
  return action;
}

// Compares the handler, flags and mask, but not the flags that the C library
// adds on its own when it installs an action (the return trampoline).
bool SameAction(const struct sigaction& a, const struct sigaction& b) {
  constexpr int kAdded = 0x04000000;  // SA_RESTORER
  if (a.sa_handler != b.sa_handler || (a.sa_flags & ~kAdded) != (b.sa_flags & ~kAdded)) {
    return false;
  }
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&a.sa_mask, signal) != sigismember(&b.sa_mask, signal)) return false;
  }
  return true;
}

struct HostCase {
  const char* name;
  struct sigaction (*action)();
};

TEST(HostSignals, HostHandlerGetsItsOwnFaultsWhileLoadedAndAfterUnload) {
  const HostCase cases[] = {{"SA_SIGINFO handler", &InfoAction}, {"plain handler", &PlainAction}};
  GuardedBuffer buffer(16);
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    SavedActions restore;
    const struct sigaction host = c.action();
    sigaction(SIGSEGV, &host, nullptr);
    sigaction(SIGFPE, &host, nullptr);

    LoadedLibrary library(BuiltLibraryPath());
    ASSERT_TRUE(library.loaded());
    EXPECT_EQ(HostSignalFrom([&] { HostWrite(buffer.guard()); }), SIGSEGV);
    if (host.sa_flags & SA_SIGINFO) {
      EXPECT_EQ(g_hostAddress, static_cast<void*>(buffer.guard()));
      EXPECT_EQ(g_hostCode, SEGV_ACCERR);
    }
    EXPECT_EQ(HostSignalFrom(&HostDivide), SIGFPE);
    // A signal sent, not raised by a fault, reaches the host as well.
    EXPECT_EQ(HostSignalFrom([] { raise(SIGSEGV); }), SIGSEGV);
    // The library still works between the host's faults.
    auto digest = reinterpret_cast<Md5Digest>(library.Symbol("md5digest"));
    char text[33];
    EXPECT_EQ(digest("abc", text, 3), 1);
    EXPECT_EQ(HostSignalFrom([&] { HostWrite(buffer.guard()); }), SIGSEGV);
    ASSERT_TRUE(library.Unload());

    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_TRUE(SameAction(now, host));
    EXPECT_EQ(HostSignalFrom([&] { HostWrite(buffer.guard()); }), SIGSEGV);
    EXPECT_EQ(HostSignalFrom(&HostDivide), SIGFPE);
  }
}

// A fault inside a library call is the library's: it comes back as a status
// and never reaches the host's handler, on the loading thread and on others.
TEST(HostSignals, LibraryFaultsDoNotReachTheHostHandler) {
  SavedActions restore;
  const struct sigaction host = InfoAction();
  sigaction(SIGSEGV, &host, nullptr);
  sigaction(SIGBUS, &host, nullptr);
  LoadedLibrary library(BuiltLibraryPath());
  ASSERT_TRUE(library.loaded());
  auto encryptBuffer = reinterpret_cast<Encrypt>(library.Symbol("encrypt"));
  auto status = reinterpret_cast<GetStatus>(library.Symbol("tervane_get_last_error"));
  ASSERT_NE(encryptBuffer, nullptr);
  ASSERT_NE(status, nullptr);
  GuardedBuffer key(32);
  key.Protect(Access::kNone);
  auto call = [&] {
    unsigned char data[16] = {};
    unsigned char iv[16];
    g_hostSignal = 0;
    EXPECT_EQ(encryptBuffer(data, 4, 4, iv, reinterpret_cast<const char*>(key.data()), 16), 0);
    EXPECT_EQ(status(), ERR_EXCEPTION);
    EXPECT_EQ(g_hostSignal, 0);
    EXPECT_EQ(encryptBuffer(data, 4, 4, iv, "a good key, 16 b", 16), 1);
  };
  call();
  RunThreads(1, [&](int) { call(); });
  // The host's own faults still go to the host.
  EXPECT_EQ(HostSignalFrom([&] { HostWrite(key.data()); }), SIGSEGV);
}

// Unloading puts back exactly what was there before the load, whatever it
// was, so no handler is left pointing into unmapped code.
TEST(HostSignals, UnloadRestoresEveryPreviousAction) {
  SavedActions restore;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction info = InfoAction();
  info.sa_flags |= SA_RESTART;
  sigaddset(&info.sa_mask, SIGUSR1);
  struct sigaction plain = PlainAction();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  const struct sigaction before[] = {info, plain, ignore, fallback};
  for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], &before[i], nullptr);

  for (int round = 0; round < 3; ++round) {
    LoadedLibrary library(BuiltLibraryPath());
    ASSERT_TRUE(library.loaded());
    for (int i = 0; i < 4; ++i) {
      struct sigaction loaded {};
      sigaction(kFaultSignals[i], nullptr, &loaded);
      EXPECT_FALSE(SameAction(loaded, before[i])) << "signal " << kFaultSignals[i];
    }
    ASSERT_TRUE(library.Unload());
    for (int i = 0; i < 4; ++i) {
      struct sigaction after {};
      sigaction(kFaultSignals[i], nullptr, &after);
      EXPECT_TRUE(SameAction(after, before[i])) << "signal " << kFaultSignals[i];
    }
  }
}

// A handler the host installs over the library's while it is loaded is the
// host's to keep: unloading does not take it away.
TEST(HostSignals, HandlerInstalledAfterLoadSurvivesUnload) {
  SavedActions restore;
  LoadedLibrary library(BuiltLibraryPath());
  ASSERT_TRUE(library.loaded());
  const struct sigaction host = InfoAction();
  sigaction(SIGSEGV, &host, nullptr);
  ASSERT_TRUE(library.Unload());
  struct sigaction now {};
  sigaction(SIGSEGV, nullptr, &now);
  EXPECT_TRUE(SameAction(now, host));
}

// How a child process that faults outside any library call ends.
template <typename Body>
int ChildTermination(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

// With no handler of the host's, the host's fault ends the process with its
// own signal, as it would without the library.
TEST(HostSignals, HostFaultsAreNotSwallowed) {
  GuardedBuffer buffer(16);
  uint8_t* guard = buffer.guard();
  const struct {
    const char* name;
    sighandler_t disposition;
    int signal;
  } cases[] = {
      {"default, write", SIG_DFL, SIGSEGV},
      {"ignored, write", SIG_IGN, SIGSEGV},
      {"default, divide", SIG_DFL, SIGFPE},
      {"ignored, divide", SIG_IGN, SIGFPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int ended = ChildTermination([&] {
      signal(c.signal, c.disposition);
      LoadedLibrary library(BuiltLibraryPath());
      if (!library.loaded()) _exit(3);
      auto digest = reinterpret_cast<Md5Digest>(library.Symbol("md5digest"));
      char text[33];
      if (digest("abc", text, 3) != 1) _exit(4);
      if (c.signal == SIGSEGV) {
        HostWrite(guard);
      } else {
        HostDivide();
      }
    });
    EXPECT_EQ(ended, c.signal);
  }
}

}  // namespace
}  // namespace tervane::test
