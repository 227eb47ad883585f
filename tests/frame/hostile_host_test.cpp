// SPDX-License-Identifier: Apache-2.0
// A demanding host around the built library: threads cancelled or forked in
// the middle of calls, fault signals blocked, signal handlers that fault,
// call back in or jump out, two copies of the library, no file descriptor to
// spare. Each case runs in a child process, so a crash or hang (ended by an
// alarm) fails the case instead of the suite.
#include "support/host.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/guarded_buffer.h"
#include "tervane.h"

namespace tervane::test {
namespace {

using Digest = int (*)(const void*, char*, uint32_t);
using Hash = int (*)(const void*, unsigned char*, uint32_t);
using Cipher = int (*)(unsigned char*, uint32_t, uint32_t, unsigned char*, const char*, uint32_t);
using Decipher = int (*)(unsigned char*, uint32_t, uint32_t, const unsigned char*, const char*,
                         uint32_t);
using GetStatus = uint32_t (*)();

// 32 key bytes and the NUL, so that every key size reads only the text.
const char kKey[] = "sixteen byte key and sixteen mor";

struct Exports {
  explicit Exports(const LoadedLibrary& library)
      : md5digest(reinterpret_cast<Digest>(library.Symbol("md5digest"))),
        sha1hash(reinterpret_cast<Hash>(library.Symbol("sha1hash"))),
        sha512hash(reinterpret_cast<Hash>(library.Symbol("sha512hash"))),
        encrypt(reinterpret_cast<Cipher>(library.Symbol("encrypt"))),
        decrypt(reinterpret_cast<Decipher>(library.Symbol("decrypt"))),
        status(reinterpret_cast<GetStatus>(library.Symbol("tervane_get_last_error"))) {}
  Digest md5digest;
  Hash sha1hash;
  Hash sha512hash;
  Cipher encrypt;
  Decipher decrypt;
  GetStatus status;
};

// Exit codes a child uses to say what went wrong; 0 is success.
enum Outcome {
  kPassed = 0,
  kLoadFailed = 90,
  kWrongResult = 91,
  kWrongStatus = 92,
  kNotExercised = 93,
};

// Runs body in a child with an alarm against hangs. Returns the exit code,
// or 128 + the signal that ended the child.
template <typename Body>
int InChild(Body body, unsigned seconds = 20) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(seconds);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool Md5Works(const Exports& lib) {
  char text[33];
  return lib.md5digest("abc", text, 3) == 1 &&
         std::strcmp(text, "900150983cd24fb0d6963f7d28e17f72") == 0;
}

bool EncryptWorks(const Exports& lib) {
  unsigned char data[32] = {1, 2, 3};
  unsigned char iv[16];
  if (lib.encrypt(data, 4, 4, iv, kKey, sizeof data) != 1) return false;
  return lib.decrypt(data, 4, 4, iv, kKey, sizeof data) == 1 && data[0] == 1 && data[2] == 3;
}

// --- Cancellation -----------------------------------------------------------

void* EncryptForever(void* argument) {
  const auto* lib = static_cast<const Exports*>(argument);
  unsigned char data[64] = {};
  unsigned char iv[64];  // also the 64-byte SHA-512 output
  for (;;) {
    lib->encrypt(data, 8, 8, iv, kKey, sizeof data);
    lib->sha512hash(data, iv, sizeof data);
  }
  return nullptr;
}

TEST(HostileHost, CancelledThreadEndsAndLaterCallsWork) {
  const int outcome = InChild([] {
    LoadedLibrary library(BuiltLibraryPath());
    if (!library.loaded()) return int{kLoadFailed};
    Exports lib(library);
    for (int round = 0; round < 5; ++round) {
      pthread_t thread;
      pthread_create(&thread, nullptr, &EncryptForever, &lib);
      usleep(20000);
      pthread_cancel(thread);
      void* result = nullptr;
      pthread_join(thread, &result);
      if (result != PTHREAD_CANCELED) return 93;
      if (!EncryptWorks(lib) || !Md5Works(lib)) return int{kWrongResult};
    }
    return int{kPassed};
  });
  EXPECT_EQ(outcome, kPassed);
}

// --- Fork -------------------------------------------------------------------

struct Busy {
  const Exports* lib;
  std::atomic<bool> stop{false};
};

void* HashBigBuffers(void* argument) {
  auto* busy = static_cast<Busy*>(argument);
  std::vector<unsigned char> buffer(1 << 20, 5);
  unsigned char out[64];
  unsigned char iv[16];
  int round = 0;
  while (!busy->stop.load()) {
    if (++round % 2 == 0) {
      busy->lib->sha512hash(buffer.data(), out, static_cast<uint32_t>(buffer.size()));
    } else {
      busy->lib->encrypt(buffer.data(), 4, 4, iv, kKey, static_cast<uint32_t>(buffer.size()));
    }
  }
  return nullptr;
}

TEST(HostileHost, ForkWhileAnotherThreadIsInACall) {
  const int outcome = InChild([] {
    LoadedLibrary library(BuiltLibraryPath());
    if (!library.loaded()) return int{kLoadFailed};
    Exports lib(library);
    Busy busy;
    busy.lib = &lib;
    pthread_t thread;
    pthread_create(&thread, nullptr, &HashBigBuffers, &busy);
    int failed = 0;
    for (int round = 0; round < 20; ++round) {
      usleep(3000);
      const int child = InChild(
          [&] {
            unsigned char out[64];
            if (lib.sha512hash("abc", out, 3) != 1) return int{kWrongResult};
            return EncryptWorks(lib) && Md5Works(lib) ? int{kPassed} : int{kWrongResult};
          },
          5);
      if (child != kPassed) ++failed;
    }
    busy.stop = true;
    pthread_join(thread, nullptr);
    return failed == 0 ? int{kPassed} : 100 + failed;
  });
  EXPECT_EQ(outcome, kPassed);
}

// A child never hands out the random bytes its parent has buffered.
TEST(HostileHost, ForkedChildDrawsItsOwnVectors) {
  LoadedLibrary library(BuiltLibraryPath());
  ASSERT_TRUE(library.loaded());
  Exports lib(library);
  unsigned char data[16] = {};
  unsigned char first[16];
  ASSERT_EQ(lib.encrypt(data, 4, 4, first, kKey, sizeof data), 1);  // buffers a batch
  int pipeline[2];
  ASSERT_EQ(pipe(pipeline), 0);
  const pid_t child = fork();
  if (child == 0) {
    unsigned char iv[32] = {};
    unsigned char block[32] = {};
    // The child's call must work, not only differ.
    const bool encrypted = lib.encrypt(block, 8, 4, iv, kKey, sizeof block) == 1;
    _exit(write(pipeline[1], iv, sizeof iv) == sizeof iv && encrypted ? 0 : 1);
  }
  unsigned char parent[32];
  unsigned char block[32] = {};
  ASSERT_EQ(lib.encrypt(block, 8, 4, parent, kKey, sizeof block), 1);
  unsigned char fromChild[32] = {};
  ASSERT_EQ(read(pipeline[0], fromChild, sizeof fromChild), static_cast<ssize_t>(sizeof fromChild));
  int status = 0;
  waitpid(child, &status, 0);
  close(pipeline[0]);
  close(pipeline[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's encrypt failed";
  EXPECT_NE(std::memcmp(parent, fromChild, sizeof parent), 0);
  // Not even a word in common: each would come from the same batch.
  for (int i = 0; i < 32; i += 4) {
    for (int j = 0; j < 32; j += 4) EXPECT_NE(std::memcmp(parent + i, fromChild + j, 4), 0);
  }
}

// --- Blocked fault signals ----------------------------------------------------

struct MaskCase {
  const char* name;
  bool blockAll;  // else SIGSEGV and SIGBUS only
  bool warmUpFirst;
};

TEST(HostileHost, FaultsAreContainedWhateverTheThreadBlocks) {
  const MaskCase cases[] = {
      {"every signal blocked before the first call", true, false},
      {"only SIGSEGV and SIGBUS blocked", false, false},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int outcome = InChild([&] {
      LoadedLibrary library(BuiltLibraryPath());
      if (!library.loaded()) return int{kLoadFailed};
      Exports lib(library);
      sigset_t mask;
      sigemptyset(&mask);
      if (c.blockAll) {
        sigfillset(&mask);
      } else {
        sigaddset(&mask, SIGSEGV);
        sigaddset(&mask, SIGBUS);
      }
      pthread_sigmask(SIG_BLOCK, &mask, nullptr);
      GuardedBuffer bad(16);
      bad.Protect(Access::kNone);
      unsigned char data[16] = {};
      if (lib.decrypt(data, 4, 4, bad.data(), kKey, sizeof data) != 0) return int{kWrongResult};
      if (lib.status() != ERR_EXCEPTION) return int{kWrongStatus};
      char text[33];
      if (lib.md5digest(bad.data(), text, 16) != 0) return int{kWrongResult};
      if (lib.status() != ERR_SOURCE_UNREADABLE) return int{kWrongStatus};
      // The thread's mask is its own again after each call.
      sigset_t after;
      pthread_sigmask(SIG_BLOCK, nullptr, &after);
      if (sigismember(&after, SIGSEGV) != 1 || sigismember(&after, SIGBUS) != 1) return 94;
      return EncryptWorks(lib) ? int{kPassed} : int{kWrongResult};
    });
    EXPECT_EQ(outcome, kPassed);
  }
}

// --- Host signal handlers ---------------------------------------------------

sigjmp_buf g_hostJump;
volatile sig_atomic_t g_hostFaults = 0;
volatile sig_atomic_t g_segvBlockedInHandler = -1;
uint8_t* volatile g_hostBadAddress = nullptr;

void HostSegvHandler(int, siginfo_t*, void*) {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  g_segvBlockedInHandler = sigismember(&now, SIGSEGV);
  ++g_hostFaults;
  siglongjmp(g_hostJump, 1);
}

void InstallHostSegv(int flags) {
  struct sigaction action {};
  action.sa_sigaction = &HostSegvHandler;
  action.sa_flags = SA_SIGINFO | flags;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}

// The host's SIGSEGV handler keeps the flags it was installed with.
TEST(HostileHost, HostHandlerKeepsItsFlags) {
  const int outcome = InChild([] {
    GuardedBuffer bad(16);
    for (int flags : {SA_NODEFER, 0}) {
      InstallHostSegv(flags);
      LoadedLibrary library(BuiltLibraryPath());
      if (!library.loaded()) return int{kLoadFailed};
      g_segvBlockedInHandler = -1;
      if (sigsetjmp(g_hostJump, 1) == 0) *static_cast<volatile uint8_t*>(bad.guard()) = 1;
      if (g_segvBlockedInHandler != (flags == SA_NODEFER ? 0 : 1)) return 95;
    }
    return int{kPassed};
  });
  EXPECT_EQ(outcome, kPassed);
}

// Signals arrive while a long call runs on the main thread; each handler
// below does one hostile thing.
struct LongCall {
  std::vector<unsigned char> buffer = std::vector<unsigned char>(32 << 20, 7);
  std::atomic<bool> inside{false};
};
LongCall* g_long = nullptr;
const Exports* g_lib = nullptr;
// Read by the poking thread, so an atomic rather than a volatile flag.
std::atomic<int> g_handlerRanInsideCall{0};
volatile sig_atomic_t g_nestedResult = -1;
volatile uint32_t g_nestedStatus = 0;

// Sends SIGUSR1 to target until a handler has run while the call was on.
void* PokeUntilInside(void* argument) {
  const pthread_t target = *static_cast<pthread_t*>(argument);
  for (int i = 0; i < 2000 && g_handlerRanInsideCall == 0; ++i) {
    if (g_long->inside.load()) pthread_kill(target, SIGUSR1);
    usleep(1000);
  }
  return nullptr;
}

template <typename Call>
void RunPoked(Call call) {
  pthread_t self = pthread_self();
  pthread_t poker;
  pthread_create(&poker, nullptr, &PokeUntilInside, &self);
  while (g_handlerRanInsideCall == 0) call();
  pthread_join(poker, nullptr);
}

void InstallUsr1(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
}

// The host's handler faults in the host's own code while a call runs: the
// host's SIGSEGV handler gets it, and the call goes on undisturbed.
void FaultingUsr1(int) {
  if (!g_long->inside.load()) return;
  if (sigsetjmp(g_hostJump, 1) == 0) *g_hostBadAddress = 1;
  g_handlerRanInsideCall = 1;
}

TEST(HostileHost, HostFaultDuringACallGoesToTheHost) {
  const int outcome = InChild([] {
    InstallHostSegv(0);
    LoadedLibrary library(BuiltLibraryPath());
    if (!library.loaded()) return int{kLoadFailed};
    Exports lib(library);
    LongCall call;
    g_long = &call;
    GuardedBuffer bad(16);
    g_hostBadAddress = bad.guard();
    InstallUsr1(&FaultingUsr1);
    unsigned char out[20];
    int result = 0;
    RunPoked([&] {
      call.inside = true;
      result = lib.sha1hash(call.buffer.data(), out, static_cast<uint32_t>(call.buffer.size()));
      call.inside = false;
    });
    if (g_hostFaults == 0) return 96;
    return result == 1 && lib.status() == 0 ? int{kPassed} : int{kWrongResult};
  });
  EXPECT_EQ(outcome, kPassed);
}

// A handler that calls the library while its thread is inside a call: the
// call runs beside the interrupted one, and both results are exact.
volatile sig_atomic_t g_nestedDigestRight = 0;

void CallingUsr1(int) {
  if (!g_long->inside.load()) return;
  char text[33] = {};
  g_nestedResult = g_lib->md5digest("abc", text, 3);
  g_nestedStatus = g_lib->status();
  g_nestedDigestRight = std::strcmp(text, "900150983cd24fb0d6963f7d28e17f72") == 0;
  g_handlerRanInsideCall = 1;
}

TEST(HostileHost, ReentryFromASignalHandlerRunsBesideTheInterruptedCall) {
  const int outcome = InChild([] {
    LoadedLibrary library(BuiltLibraryPath());
    if (!library.loaded()) return int{kLoadFailed};
    Exports lib(library);
    g_lib = &lib;
    LongCall call;
    g_long = &call;
    InstallUsr1(&CallingUsr1);
    unsigned char out[64];
    int result = 0;
    RunPoked([&] {
      call.inside = true;
      result = lib.sha512hash(call.buffer.data(), out, static_cast<uint32_t>(call.buffer.size()));
      call.inside = false;
    });
    if (g_handlerRanInsideCall == 0) return int{kNotExercised};
    if (g_nestedResult != 1 || g_nestedStatus != 0 || !g_nestedDigestRight) {
      return int{kWrongStatus};
    }
    unsigned char again[64];
    if (lib.sha512hash(call.buffer.data(), again, static_cast<uint32_t>(call.buffer.size())) != 1 ||
        std::memcmp(out, again, sizeof out) != 0) {
      return int{kWrongResult};
    }
    return result == 1 && Md5Works(lib) && EncryptWorks(lib) ? int{kPassed} : int{kWrongResult};
  });
  EXPECT_EQ(outcome, kPassed);
}

// A handler that leaves the call by a jump: the thread's next call recovers
// the abandoned one, and then other threads' calls go through too.
sigjmp_buf g_outOfCall;
void JumpingUsr1(int) {
  if (!g_long->inside.load()) return;
  g_handlerRanInsideCall = 1;
  siglongjmp(g_outOfCall, 1);
}

void* EncryptOnce(void* argument) {
  return EncryptWorks(*static_cast<const Exports*>(argument)) ? argument : nullptr;
}

TEST(HostileHost, CallLeftByAJumpIsRecoveredByTheThreadsNextCall) {
  const int outcome = InChild([] {
    LoadedLibrary library(BuiltLibraryPath());
    if (!library.loaded()) return int{kLoadFailed};
    Exports lib(library);
    LongCall call;
    g_long = &call;
    InstallUsr1(&JumpingUsr1);
    unsigned char out[64];
    RunPoked([&] {
      if (sigsetjmp(g_outOfCall, 1) == 0) {
        call.inside = true;
        lib.sha512hash(call.buffer.data(), out, static_cast<uint32_t>(call.buffer.size()));
      }
      call.inside = false;
    });
    // From a deeper frame than the abandoned call's, as a host would.
    std::vector<char> deeper(1 << 16);
    if (!Md5Works(lib) || !EncryptWorks(lib) || deeper.empty()) return int{kWrongResult};
    pthread_t other;
    void* worked = nullptr;
    pthread_create(&other, nullptr, &EncryptOnce, &lib);
    pthread_join(other, &worked);
    return worked != nullptr ? int{kPassed} : int{kWrongResult};
  });
  EXPECT_EQ(outcome, kPassed);
}

// The same after a fault inside a call that a handler the host installed
// over the library's takes and jumps out of.
TEST(HostileHost, CallLeftFromTheHostsFaultHandlerIsRecovered) {
  const int outcome = InChild([] {
    LoadedLibrary library(BuiltLibraryPath());
    if (!library.loaded()) return int{kLoadFailed};
    Exports lib(library);
    InstallHostSegv(0);
    GuardedBuffer key(32);
    key.Protect(Access::kNone);
    unsigned char data[16] = {};
    unsigned char iv[16];
    if (sigsetjmp(g_hostJump, 1) == 0) {
      lib.encrypt(data, 4, 4, iv, reinterpret_cast<const char*>(key.data()), sizeof data);
      return 97;  // the host's handler should have taken the fault
    }
    if (g_hostFaults != 1) return 98;
    if (!EncryptWorks(lib)) return int{kWrongResult};
    pthread_t other;
    void* worked = nullptr;
    pthread_create(&other, nullptr, &EncryptOnce, &lib);
    pthread_join(other, &worked);
    return worked != nullptr ? int{kPassed} : int{kWrongResult};
  });
  EXPECT_EQ(outcome, kPassed);
}

// --- Two copies -------------------------------------------------------------

std::string CopyOfLibrary(const char* name) {
  const std::string path = std::string("/tmp/tervane-copy-") + std::to_string(getpid()) + name;
  std::ifstream in(BuiltLibraryPath(), std::ios::binary);
  std::ofstream out(path, std::ios::binary);
  out << in.rdbuf();
  return path;
}

TEST(HostileHost, TwoCopiesUnloadedInEitherOrderKeepTheHostHandler) {
  const std::string first = CopyOfLibrary("-a.so");
  const std::string second = CopyOfLibrary("-b.so");
  for (bool loadOrder : {true, false}) {
    SCOPED_TRACE(loadOrder ? "unloaded in load order" : "unloaded in reverse order");
    const int outcome = InChild([&] {
      InstallHostSegv(0);
      GuardedBuffer bad(16);
      auto hostFaultReachesHost = [&] {
        const int before = g_hostFaults;
        if (sigsetjmp(g_hostJump, 1) == 0) *static_cast<volatile uint8_t*>(bad.guard()) = 1;
        return g_hostFaults == before + 1;
      };
      auto* a = new LoadedLibrary(first);
      auto* b = new LoadedLibrary(second);
      if (!a->loaded() || !b->loaded()) return int{kLoadFailed};
      if (!Md5Works(Exports(*a)) || !Md5Works(Exports(*b))) return int{kWrongResult};
      if (!hostFaultReachesHost()) return 80;
      LoadedLibrary* early = loadOrder ? a : b;
      LoadedLibrary* late = loadOrder ? b : a;
      delete early;
      if (!hostFaultReachesHost()) return 81;
      if (!Md5Works(Exports(*late))) return int{kWrongResult};
      delete late;
      if (!hostFaultReachesHost()) return 82;
      return int{kPassed};
    });
    EXPECT_EQ(outcome, kPassed);
  }
  unlink(first.c_str());
  unlink(second.c_str());
}

// --- No file descriptor to spare ------------------------------------------

TEST(HostileHost, CallsWorkWithNoFileDescriptorLeft) {
  const int outcome = InChild([] {
    LoadedLibrary library(BuiltLibraryPath());
    if (!library.loaded()) return int{kLoadFailed};
    Exports lib(library);
    struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 99;
    GuardedBuffer bad(16);
    char text[33];
    if (lib.md5digest(bad.guard(), text, 1) != 0 || lib.status() != ERR_SOURCE_UNREADABLE) {
      return int{kWrongStatus};
    }
    return Md5Works(lib) && EncryptWorks(lib) ? int{kPassed} : int{kWrongResult};
  });
  EXPECT_EQ(outcome, kPassed);
}

}  // namespace
}  // namespace tervane::test
