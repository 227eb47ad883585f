// SPDX-License-Identifier: Apache-2.0
// Hosts that do ordinary things the library cannot see coming: call it from a
// signal handler that has no unwind information, fork or unload while other
// threads work, fault in their own signal handlers, leave a call by
// siglongjmp, collect signals with sigwait, call from late thread-exit
// destructors. Calls must neither share nor strand anything across them.
// Each case runs in a child process with a deadline, so that a crash or a
// hang fails the case rather than the suite.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "frame/host_process.h"
#include "frame/no_unwind_handler.h"
#include "support/guarded_buffer.h"

// libgcc's own look-up of a code address's unwind information.
extern "C" const void* _Unwind_Find_FDE(void* pc, void* bases);

namespace tervane::test {
namespace {

// 32 characters each: AES-256 keys.
const char kKey[] = "the host's key: 32 characters ok";
const char kHandlerKey[] = "a signal handler's key, 32 chars";
static_assert(sizeof kKey == 33 && sizeof kHandlerKey == 33, "AES-256 key texts");

const char kMessage[] = "abc";

// SIGALRM to the process every `microseconds`, so that a call of a few
// milliseconds is interrupted several times.
void StartTimer(long microseconds) {
  itimerval every{};
  every.it_interval.tv_usec = microseconds;
  every.it_value.tv_usec = microseconds;
  setitimer(ITIMER_REAL, &every, nullptr);
}

void StopTimer() {
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
}

void InstallHandler(int signal, void (*handler)(int, siginfo_t*, void*), int flags = 0) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

bool SignalBlocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

std::vector<uint8_t> Pattern(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return bytes;
}

// A small encrypt and decrypt round trip, checked against OpenSSL.
bool CipherWorks(const Exports& lib) {
  const std::vector<uint8_t> plain = Pattern(64);
  std::vector<uint8_t> data = plain;
  unsigned char iv[16];
  if (lib.encrypt(data.data(), 4, 8, iv, kKey, 64) != 1 || lib.status() != 0) return false;
  if (OpensslCbc(true, kKey, 8, iv, plain.data(), 64) != data) return false;
  return lib.decrypt(data.data(), 4, 8, iv, kKey, 64) == 1 && data == plain;
}

bool Sha512Works(const Exports& lib) {
  unsigned char out[64];
  if (lib.sha512hash(kMessage, out, 3) != 1 || lib.status() != 0) return false;
  return std::vector<uint8_t>(out, out + 64) == OpensslDigest(EVP_sha512(), kMessage, 3);
}

bool Md5Works(const Exports& lib) {
  unsigned char out[16];
  if (lib.md5hash(kMessage, out, 3) != 1 || lib.status() != 0) return false;
  return std::vector<uint8_t>(out, out + 16) == OpensslDigest(EVP_md5(), kMessage, 3);
}

[[noreturn]] void ExitFailed() {
  std::fflush(stderr);
  _exit(kFailed);
}

// --- Calls from a signal handler without unwind information -----------------

// A host whose timer signal handler hashes and encrypts (a watchdog writing a
// record, a profiler), the handler being code no unwinder can walk through
// (hand-written assembly, a JIT). Every call the handler makes gives its
// right result, and so does the long call it interrupted.
enum class Interrupted { kEncrypt, kDecrypt, kSha512 };

int HandlerCallsInsideTheLibrary() {
  int inside = 0;
  for (int i = 0; i < g_handlerState.calls; ++i)
    inside += g_handlerState.call[i].interruptedLibrary;
  return inside;
}

// Checks each call the handler kept, and that no two vectors drawn (theirs
// and those of the interrupted calls) are the same; returns how many went
// wrong.
int CheckHandlerCalls(std::set<std::string> vectors) {
  const HandlerState& s = g_handlerState;
  const std::vector<uint8_t> md5 = OpensslDigest(EVP_md5(), s.message, s.messageLength);
  const std::vector<uint8_t> sha512 = OpensslDigest(EVP_sha512(), s.message, s.messageLength);
  int wrong = 0;
  for (int i = 0; i < s.calls; ++i) {
    const HandlerCall& call = s.call[i];
    std::vector<uint8_t> expected;
    const char* name = "md5hash";
    if (call.kind == kHandlerMd5) {
      expected = md5;
    } else if (call.kind == kHandlerSha512) {
      expected = sha512;
      name = "sha512hash";
    } else {
      expected = OpensslCbc(true, s.key, 8, call.iv, s.block, 64);
      name = "encrypt";
    }
    const bool right = call.result == 1 && call.status == 0 &&
                       std::memcmp(call.output, expected.data(), expected.size()) == 0;
    if (!right && ++wrong <= 5) {
      Fail("handler call %d (%s, %s the library's code): result %d, status 0x%08X, %s", i, name,
           call.interruptedLibrary ? "interrupting" : "outside", call.result, call.status,
           call.result == 1 ? "wrong output" : "no output");
    }
    if (call.kind == kHandlerEncrypt && call.result == 1 &&
        !vectors.insert(std::string(call.iv, call.iv + 16)).second) {
      ++wrong;
      Fail("handler call %d got a vector drawn before", i);
    }
  }
  return wrong;
}

// A file's bytes mapped privately, as a host maps a file to encrypt or
// decrypt it in place: the first write to each page copies it, so that the
// library's check of the buffer takes a while too.
class FileBytes {
 public:
  explicit FileBytes(const std::vector<uint8_t>& content)
      : m_file(memfd_create("tervane-test", 0)), m_size(content.size()) {
    for (std::size_t done = 0; m_file >= 0 && done < m_size;) {
      const ssize_t n = write(m_file, content.data() + done, m_size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ~FileBytes() { close(m_file); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  uint8_t* Map() const {
    void* at = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE, m_file, 0);
    return at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
  }
  void Unmap(uint8_t* bytes) const { munmap(bytes, m_size); }

 private:
  int m_file;
  std::size_t m_size;
};

int RunInterruptedCalls(Interrupted kind) {
  // The premise: this handler's frame has no unwind information.
  void* bases[3];
  if (_Unwind_Find_FDE(reinterpret_cast<char*>(&NoUnwindCallingHandler) + 1, bases) != nullptr) {
    return Fail("the handler has unwind information: built without its compile options?");
  }
  LoadedLibrary library(BuiltLibraryPath());
  const Exports lib(library);
  if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
  const CodeRange code = CodeOf(reinterpret_cast<const void*>(lib.encrypt));
  const std::vector<uint8_t> block = Pattern(64);

  HandlerState& s = g_handlerState;
  s.md5hash = lib.md5hash;
  s.sha512hash = lib.sha512hash;
  s.encrypt = lib.encrypt;
  s.status = lib.status;
  s.libraryBegin = code.begin;
  s.libraryEnd = code.end;
  s.key = kHandlerKey;
  s.block = block.data();
  s.message = kMessage;
  s.messageLength = 3;
  s.calls = 0;
  // Each export once on this thread first, as a host's start-up would.
  if (!Md5Works(lib) || !Sha512Works(lib) || !CipherWorks(lib)) return Fail("warm-up calls failed");
  InstallHandler(SIGALRM, &NoUnwindCallingHandler, SA_RESTART);

  const std::size_t size = std::size_t{4} << 20;
  const auto length = static_cast<uint32_t>(size);
  const std::vector<uint8_t> plain = Pattern(size);
  unsigned char firstIv[16];
  for (int i = 0; i < 16; ++i) firstIv[i] = static_cast<unsigned char>(0xA0 + i);
  std::vector<uint8_t> digest;
  if (kind == Interrupted::kSha512) digest = OpensslDigest(EVP_sha512(), plain.data(), size);
  const FileBytes file(kind == Interrupted::kDecrypt
                           ? OpensslCbc(true, kKey, 8, firstIv, plain.data(), size)
                           : plain);

  int failures = 0;
  int interruptedLibrary = 0;
  int calls = 0;
  std::set<std::string> vectors;
  for (; calls < 20 && (calls < 4 || interruptedLibrary < 30); ++calls) {
    uint8_t* bytes = kind == Interrupted::kSha512 ? nullptr : file.Map();
    if (kind != Interrupted::kSha512 && bytes == nullptr) return Fail("no mapping");
    int result = 0;
    unsigned char iv[16];
    unsigned char out[64];
    s.armed = 1;
    StartTimer(250);
    switch (kind) {
      case Interrupted::kEncrypt:
        result = lib.encrypt(bytes, 4, 8, iv, kKey, length);
        break;
      case Interrupted::kDecrypt:
        result = lib.decrypt(bytes, 4, 8, firstIv, kKey, length);
        break;
      case Interrupted::kSha512:
        result = lib.sha512hash(plain.data(), out, length);
        break;
    }
    const uint32_t status = lib.status();
    StopTimer();
    s.armed = 0;
    std::size_t wrongBytes = 0;
    if (kind == Interrupted::kEncrypt) {
      if (result == 1) vectors.insert(std::string(iv, iv + 16));
      const std::vector<uint8_t> expected = OpensslCbc(true, kKey, 8, iv, plain.data(), size);
      wrongBytes = BytesDiffering(bytes, expected.data(), size);
    } else if (kind == Interrupted::kDecrypt) {
      wrongBytes = BytesDiffering(bytes, plain.data(), size);
    } else {
      wrongBytes = BytesDiffering(out, digest.data(), 64);
    }
    if (bytes != nullptr) file.Unmap(bytes);
    if (result != 1 || status != 0 || wrongBytes != 0) {
      ++failures;
      Fail("interrupted call %d: result %d, status 0x%08X, %zu bytes of its output wrong", calls,
           result, status, wrongBytes);
    }
    interruptedLibrary = HandlerCallsInsideTheLibrary();
  }
  failures += CheckHandlerCalls(vectors);
  if (interruptedLibrary < 30) {
    ++failures;
    Fail("only %d of the handler's %d calls interrupted the library's code in %d calls",
         interruptedLibrary, static_cast<int>(s.calls), calls);
  }
  std::fprintf(stderr, "%d interrupted calls, %d handler calls, %d inside the library\n", calls,
               static_cast<int>(s.calls), interruptedLibrary);
  return failures == 0 ? kPassed : kFailed;
}

TEST(ShareNothing, CallsFromAHandlerWithoutUnwindInformationRunAndTheInterruptedCallStaysExact) {
  const struct {
    const char* name;
    Interrupted kind;
  } cases[] = {{"interrupting encrypt", Interrupted::kEncrypt},
               {"interrupting decrypt", Interrupted::kDecrypt},
               {"interrupting sha512hash", Interrupted::kSha512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int outcome = InChild([&] { return RunInterruptedCalls(c.kind); }, 60);
    EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
  }
}

// --- fork -----------------------------------------------------------------------

// A host that forks (to start a helper program, say) while seven other
// threads keep hashing small records: every child can call the library at
// once and exit.
struct Hashing {
  const Exports* lib;
  std::atomic<bool> stop{false};
};

void* HashSmallRecords(void* argument) {
  auto* hashing = static_cast<Hashing*>(argument);
  unsigned char record[64] = {1, 2, 3};
  unsigned char out[64];
  while (!hashing->stop.load(std::memory_order_relaxed)) {
    hashing->lib->sha512hash(record, out, sizeof record);
  }
  return nullptr;
}

TEST(ShareNothing, ForkedChildrenCallAtOnceWhileOtherThreadsHash) {
  const int outcome = InChild(
      [] {
        LoadedLibrary library(BuiltLibraryPath());
        const Exports lib(library);
        if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
        const std::vector<uint8_t> expected = OpensslDigest(EVP_sha512(), kMessage, 3);
        Hashing hashing;
        hashing.lib = &lib;
        pthread_t threads[7];
        for (pthread_t& thread : threads)
          pthread_create(&thread, nullptr, &HashSmallRecords, &hashing);
        // Forked in batches, each child given the same deadline, so that the
        // children's start-up overlaps.
        constexpr int kForks = 150;
        constexpr int kBatch = 10;
        int hung = 0;
        int failed = 0;
        int forks = 0;
        while (forks < kForks && hung == 0) {
          pid_t children[kBatch];
          for (pid_t& child : children) {
            child = fork();
            if (child == 0) {
              unsigned char out[64];
              if (lib.sha512hash(kMessage, out, 3) != 1 ||
                  std::memcmp(out, expected.data(), 64) != 0) {
                _exit(2);
              }
              unsigned char data[32] = {5, 6, 7};
              unsigned char iv[16];
              _exit(lib.encrypt(data, 4, 8, iv, kKey, sizeof data) == 1 ? 0 : 3);
            }
          }
          const double deadline = SecondsNow() + 5;
          for (pid_t child : children) {
            const int ended = WaitForChild(child, std::max(0.0, deadline - SecondsNow()));
            if (ended == kHung) {
              ++hung;
            } else if (ended != 0) {
              ++failed;
            }
          }
          forks += kBatch;
        }
        hashing.stop = true;
        for (pthread_t thread : threads) pthread_join(thread, nullptr);
        if (hung != 0) return Fail("%d of %d children hung in their calls", hung, forks);
        if (failed != 0) return Fail("%d of %d children got a wrong result", failed, forks);
        return kPassed;
      },
      120);
  EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
}

// --- Unload while threads end ---------------------------------------------------

// A host that loads the library for a burst of work on fresh threads and
// unloads it as soon as the work is done, while those threads are still
// ending (no call is running any more).
struct Burst {
  const Exports* lib;
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
};

struct BurstThread {
  Burst* burst;
  double cleanup;  // seconds of the host's own work before the thread ends
};

void* EncryptOnceAndEnd(void* argument) {
  const auto* thread = static_cast<BurstThread*>(argument);
  Burst* burst = thread->burst;
  unsigned char data[64] = {9};
  unsigned char iv[16];
  if (burst->lib->encrypt(data, 4, 8, iv, kKey, sizeof data) != 1) ++burst->failed;
  ++burst->done;
  const double until = SecondsNow() + thread->cleanup;
  while (SecondsNow() < until) {
  }
  return nullptr;
}

TEST(ShareNothing, UnloadWhileThreadsThatCalledAreEnding) {
  const int outcome = InChild(
      [] {
        constexpr int kThreads = 16;
        for (int cycle = 0; cycle < 120; ++cycle) {
          auto* library = new LoadedLibrary(BuiltLibraryPath());
          const Exports lib(*library);
          if (!library->loaded() || !lib.complete()) return Fail("library not loaded");
          Burst burst;
          burst.lib = &lib;
          // The threads end spread over the time the unload takes.
          pthread_t threads[kThreads];
          BurstThread work[kThreads];
          for (int i = 0; i < kThreads; ++i) {
            work[i] = BurstThread{&burst, 1e-6 * (20 * i + cycle % 5)};
            pthread_create(&threads[i], nullptr, &EncryptOnceAndEnd, &work[i]);
          }
          while (burst.done.load() < kThreads) sched_yield();
          delete library;
          for (pthread_t thread : threads) pthread_join(thread, nullptr);
          if (burst.failed != 0)
            return Fail("cycle %d: %d encrypt calls failed", cycle, burst.failed.load());
        }
        return kPassed;
      },
      60);
  EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
}

// --- The host's faults inside its own signal handlers ---------------------------

// The host's recovery point and what its SIGSEGV handler saw.
sigjmp_buf g_hostJump;
volatile sig_atomic_t g_hostRecoveries = 0;

void HostSegvHandler(int, siginfo_t*, void*) {
  ++g_hostRecoveries;
  siglongjmp(g_hostJump, 1);
}

// The host's own faults in the C library; the calls go through volatile
// pointers so that the compiler keeps them.
char* volatile g_badAddress = nullptr;
void* (*volatile g_memcpy)(void*, const void*, std::size_t) = &std::memcpy;
std::size_t (*volatile g_strlen)(const char*) = &std::strlen;
volatile std::size_t g_sink = 0;

void MemcpyFromBadAddress() {
  char copy[16];
  g_memcpy(copy, g_badAddress, sizeof copy);
  g_sink = static_cast<std::size_t>(copy[0]);
}

void StrlenOfBadAddress() { g_sink = g_strlen(g_badAddress); }

struct HostFault {
  const char* name;
  void (*fault)();
};
const HostFault kHostFaults[] = {{"memcpy from a bad address", &MemcpyFromBadAddress},
                                 {"strlen of a bad address", &StrlenOfBadAddress}};

void (*volatile g_hostFault)() = nullptr;
CodeRange g_libraryCode;
volatile sig_atomic_t g_alarms = 0;
volatile sig_atomic_t g_alarmsInLibrary = 0;
volatile sig_atomic_t g_faultsMissing = 0;

// The host's timer handler: it does its own work, which faults, and recovers.
void FaultingAlarmHandler(int, siginfo_t*, void* context) {
  ++g_alarms;
  if (g_libraryCode.Holds(InterruptedAt(context))) ++g_alarmsInLibrary;
  if (sigsetjmp(g_hostJump, 1) == 0) {
    g_hostFault();
    ++g_faultsMissing;
  }
}

// A host whose timer signal handler, interrupting a call, runs code of its own
// that faults in the C library (a bad pointer handed to memcpy or strlen), and
// that recovers through its own SIGSEGV handler, installed before it loaded
// the library: that handler gets each fault, and the interrupted call goes on
// to its right result.
TEST(ShareNothing, HostFaultInAHandlerInterruptingACallGoesToTheHost) {
#if defined(TERVANE_SANITIZED_BUILD)
  // There the host's memcpy and strlen are the sanitizer's own, which a
  // fault and the host's jump out of its handler leave in a state of its
  // own making (it hung once in an AddressSanitizer run).
  GTEST_SKIP() << "the host's memcpy and strlen are the sanitizer's in this build";
#endif
  for (const HostFault& hostFault : kHostFaults) {
    SCOPED_TRACE(hostFault.name);
    const int outcome = InChild(
        [&] {
          InstallHandler(SIGSEGV, &HostSegvHandler);
          LoadedLibrary library(BuiltLibraryPath());
          const Exports lib(library);
          if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
          g_libraryCode = CodeOf(reinterpret_cast<const void*>(lib.sha512hash));
          GuardedBuffer bad(16);
          bad.Protect(Access::kNone);
          g_badAddress = reinterpret_cast<char*>(bad.data());
          g_hostFault = hostFault.fault;
          InstallHandler(SIGALRM, &FaultingAlarmHandler, SA_RESTART);

          const std::size_t size = std::size_t{16} << 20;
          const std::vector<uint8_t> message = Pattern(size);
          const std::vector<uint8_t> expected = OpensslDigest(EVP_sha512(), message.data(), size);
          int failures = 0;
          int calls = 0;
          for (; calls < 40 && g_alarmsInLibrary < 10; ++calls) {
            unsigned char out[64];
            StartTimer(500);
            const int result = lib.sha512hash(message.data(), out, static_cast<uint32_t>(size));
            const uint32_t status = lib.status();
            StopTimer();
            if (result != 1 || status != 0 || std::memcmp(out, expected.data(), 64) != 0) {
              if (++failures <= 3) {
                Fail("call %d: result %d, status 0x%08X%s", calls, result, status,
                     result == 1 ? ", wrong digest" : "");
              }
            }
          }
          if (SignalBlocked(SIGALRM)) ++failures, Fail("SIGALRM is left blocked after the calls");
          if (g_hostRecoveries != g_alarms) {
            ++failures;
            Fail("the host's SIGSEGV handler got %d of the %d faults of its timer handler",
                 static_cast<int>(g_hostRecoveries), static_cast<int>(g_alarms));
          }
          if (g_faultsMissing != 0) ++failures, Fail("the bad address did not fault");
          if (g_alarmsInLibrary < 3) {
            ++failures;
            Fail("only %d timer signals interrupted the library's code in %d calls",
                 static_cast<int>(g_alarmsInLibrary), calls);
          }
          return failures == 0 ? kPassed : kFailed;
        },
        60);
    EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
  }
}

// --- Calls left by siglongjmp ---------------------------------------------------

sigjmp_buf g_deadlineJump;
volatile sig_atomic_t g_deadlineArmed = 0;
volatile sig_atomic_t g_abandoned = 0;

// The host's deadline: leaves the call it interrupts, if it interrupted the
// library's own code.
void DeadlineHandler(int, siginfo_t*, void* context) {
  if (!g_deadlineArmed || !g_libraryCode.Holds(InterruptedAt(context))) return;
  g_deadlineArmed = 0;
  siglongjmp(g_deadlineJump, 1);
}

struct LongCall {
  const char* name;
  bool encrypting;
};
const LongCall kLongCalls[] = {{"sha512hash left", false}, {"encrypt left", true}};

// Makes long calls of one kind until a deadline signal leaves one; true
// when one was left.
bool LeaveALongCall(const Exports& lib, const LongCall& kind, std::vector<uint8_t>& buffer) {
  g_abandoned = 0;
  for (int attempt = 0; attempt < 200 && !g_abandoned; ++attempt) {
    if (sigsetjmp(g_deadlineJump, 1) == 0) {
      unsigned char out[64];
      g_deadlineArmed = 1;
      const auto size = static_cast<uint32_t>(buffer.size());
      if (kind.encrypting) {
        lib.encrypt(buffer.data(), 4, 8, out, kKey, size);
      } else {
        lib.sha512hash(buffer.data(), out, size);
      }
      g_deadlineArmed = 0;
    } else {
      g_abandoned = 1;
    }
  }
  return g_abandoned != 0;
}

// A host that gives up on a long call from its timer signal handler
// (siglongjmp on a deadline, which the library supports) and later recovers
// from a fault of its own in the C library through its SIGSEGV handler,
// installed before it loaded the library: that handler gets the fault.
TEST(ShareNothing, HostFaultAfterALeftCallGoesToTheHost) {
  for (const LongCall& kind : kLongCalls) {
    for (const HostFault& hostFault : kHostFaults) {
      SCOPED_TRACE(std::string(kind.name) + ", then " + hostFault.name);
      const int outcome = InChild(
          [&] {
            InstallHandler(SIGSEGV, &HostSegvHandler);
            LoadedLibrary library(BuiltLibraryPath());
            const Exports lib(library);
            if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
            g_libraryCode = CodeOf(reinterpret_cast<const void*>(lib.sha512hash));
            GuardedBuffer bad(16);
            bad.Protect(Access::kNone);
            g_badAddress = reinterpret_cast<char*>(bad.data());
            InstallHandler(SIGALRM, &DeadlineHandler);
            std::vector<uint8_t> buffer = Pattern(std::size_t{16} << 20);
            StartTimer(500);
            const bool left = LeaveALongCall(lib, kind, buffer);
            StopTimer();
            if (!left) return Fail("no call was left by the deadline");

            static volatile sig_atomic_t s_resumed = 0;
            if (sigsetjmp(g_hostJump, 1) == 0) {
              hostFault.fault();
              return Fail("the bad address did not fault");
            }
            // Reached once, from the host's handler; a second time would
            // mean the fault resumed somewhere else first.
            if (++s_resumed != 1) return Fail("the host's recovery point was reached twice");
            if (g_hostRecoveries != 1) {
              return Fail("the host's SIGSEGV handler ran %d times",
                          static_cast<int>(g_hostRecoveries));
            }
            if (!Md5Works(lib) || !Sha512Works(lib) || !CipherWorks(lib)) {
              return Fail("calls after the host's fault failed");
            }
            return kPassed;
          },
          60);
      EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
    }
  }
}

// A host thread that gives up on a long call from its signal handler
// (siglongjmp on a deadline) and then ends; the host's other threads go on
// hashing and encrypting.
struct Abandoner {
  const Exports* lib;
  const LongCall* kind;
  std::vector<uint8_t>* buffer;
  std::atomic<bool> left{false};
  std::atomic<bool> ended{false};
};

void* LeaveACallAndEnd(void* argument) {
  auto* abandoner = static_cast<Abandoner*>(argument);
  abandoner->left = LeaveALongCall(*abandoner->lib, *abandoner->kind, *abandoner->buffer);
  abandoner->ended = true;
  return nullptr;
}

TEST(ShareNothing, OtherThreadsCallOnAfterAThreadLeftACallAndEnded) {
  for (const LongCall& kind : kLongCalls) {
    SCOPED_TRACE(kind.name);
    const int outcome = InChild(
        [&] {
          LoadedLibrary library(BuiltLibraryPath());
          const Exports lib(library);
          if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
          g_libraryCode = CodeOf(reinterpret_cast<const void*>(lib.sha512hash));
          InstallHandler(SIGALRM, &DeadlineHandler);
          std::vector<uint8_t> buffer = Pattern(std::size_t{16} << 20);
          Abandoner abandoner;
          abandoner.lib = &lib;
          abandoner.kind = &kind;
          abandoner.buffer = &buffer;
          pthread_t thread;
          pthread_create(&thread, nullptr, &LeaveACallAndEnd, &abandoner);
          while (!abandoner.ended) {
            pthread_kill(thread, SIGALRM);
            usleep(300);
          }
          pthread_join(thread, nullptr);
          if (!abandoner.left) return Fail("no call was left by the deadline");
          bool worked = false;
          if (!FinishesWithin(5, [&] { worked = Sha512Works(lib) && CipherWorks(lib); })) {
            std::fprintf(stderr, "another thread's calls did not finish in 5 s\n");
            ExitFailed();
          }
          if (!worked) return Fail("another thread's calls gave wrong results");
          if (!Sha512Works(lib) || !CipherWorks(lib)) return Fail("the main thread's calls failed");
          return kPassed;
        },
        60);
    EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
  }
}

// --- A host that collects signals with sigwait ---------------------------------

// Every thread blocks every signal and one thread takes them with sigwait.
// While the other threads call the library in a loop (bad pointers among
// the calls, which still get their status), signals sent to the process
// with kill reach the waiting thread, and the process lives on.
const int kSentSignals[] = {SIGBUS, SIGFPE, SIGILL, SIGSEGV};

struct SigwaitHost {
  const Exports* lib;
  const char* badKey;
  const uint8_t* badSource;
  std::atomic<bool> stop{false};
  std::atomic<int> received[NSIG] = {};
  std::atomic<int> wrong{0};
  std::atomic<uint32_t> firstWrong{0};
};

void* WaitForSignals(void* argument) {
  auto* host = static_cast<SigwaitHost*>(argument);
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int signal : kSentSignals) sigaddset(&wanted, signal);
  const timespec pause{0, 20 * 1000 * 1000};
  while (!host->stop) {
    const int signal = sigtimedwait(&wanted, nullptr, &pause);
    if (signal > 0) ++host->received[signal];
  }
  return nullptr;
}

void* CallInALoop(void* argument) {
  auto* host = static_cast<SigwaitHost*>(argument);
  const Exports& lib = *host->lib;
  std::vector<uint8_t> big(64 * 1024, 3);
  unsigned char out[64];
  for (unsigned round = 0; !host->stop; ++round) {
    int result = 0;
    uint32_t expected = 0;
    unsigned char data[32] = {};
    unsigned char iv[16] = {};
    char text[33];
    switch (round % 4) {
      case 0:
        result = lib.sha512hash(big.data(), out, static_cast<uint32_t>(big.size())) - 1;
        break;
      case 1:
        result = lib.decrypt(data, 4, 4, iv, host->badKey, sizeof data);
        expected = ERR_EXCEPTION;
        break;
      case 2:
        result = lib.md5digest(host->badSource, text, 16);
        expected = ERR_SOURCE_UNREADABLE;
        break;
      default:
        result = lib.encrypt(big.data(), 4, 8, iv, kKey, static_cast<uint32_t>(big.size())) - 1;
        break;
    }
    const uint32_t status = lib.status();
    if (result != 0 || status != expected) {
      if (host->wrong++ == 0) host->firstWrong = status;
    }
  }
  return nullptr;
}

TEST(ShareNothing, SignalsSentToASigwaitHostReachItsWaitingThread) {
  const int outcome = InChild(
      [] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        LoadedLibrary library(BuiltLibraryPath());
        const Exports lib(library);
        if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
        GuardedBuffer bad(32);
        bad.Protect(Access::kNone);
        SigwaitHost host;
        host.lib = &lib;
        host.badKey = reinterpret_cast<const char*>(bad.data());
        host.badSource = bad.data();
        pthread_t waiter;
        pthread_create(&waiter, nullptr, &WaitForSignals, &host);
        pthread_t callers[6];
        for (pthread_t& caller : callers) pthread_create(&caller, nullptr, &CallInALoop, &host);
        usleep(20000);
        int failures = 0;
        for (int round = 0; round < 25 && failures == 0; ++round) {
          for (int signal : kSentSignals) {
            const int before = host.received[signal];
            kill(getpid(), signal);
            const double deadline = SecondsNow() + 5;
            while (host.received[signal] == before && SecondsNow() < deadline) usleep(200);
            if (host.received[signal] == before) {
              ++failures;
              Fail("round %d: %s sent with kill never reached the waiting thread", round,
                   strsignal(signal));
            }
          }
        }
        host.stop = true;
        for (pthread_t caller : callers) pthread_join(caller, nullptr);
        pthread_join(waiter, nullptr);
        if (host.wrong != 0) {
          ++failures;
          Fail("%d calls gave a wrong result or status (the first: status 0x%08X)",
               host.wrong.load(), host.firstWrong.load());
        }
        return failures == 0 ? kPassed : kFailed;
      },
      60);
  EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
}

// --- Calls from the last round of thread-exit destructors ---------------------

// A host that releases per-thread resources in pthread key destructors, and
// whose cleanup chain sets its value again each round (as chained cleanups
// do), so that its last record is encrypted in the destructors' final round.
// Nothing of the library's per-thread state may be left behind by such a
// thread: the process's memory stays flat over thousands of them.
pthread_key_t g_hostKey;
const Exports* g_destructorLib = nullptr;
std::atomic<int> g_finalRoundCalls{0};
std::atomic<int> g_finalRoundFailures{0};

void HostCleanup(void* value) {
  const auto round = reinterpret_cast<uintptr_t>(value);
  if (round < PTHREAD_DESTRUCTOR_ITERATIONS) {
    pthread_setspecific(g_hostKey, reinterpret_cast<void*>(round + 1));
    return;
  }
  unsigned char record[32] = {4, 5, 6};
  unsigned char iv[16];
  ++g_finalRoundCalls;
  if (g_destructorLib->encrypt(record, 4, 8, iv, kKey, sizeof record) != 1) ++g_finalRoundFailures;
}

void* StartCleanupChain(void*) {
  pthread_setspecific(g_hostKey, reinterpret_cast<void*>(1));
  return nullptr;
}

long ResidentBytes() {
  long pages = 0;
  long resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

TEST(ShareNothing, CallsFromTheLastDestructorRoundLeaveNothingBehind) {
#if defined(TERVANE_SANITIZED_BUILD)
  GTEST_SKIP() << "the sanitizers' own memory hides a page per thread";
#endif
  const int outcome = InChild(
      [] {
        LoadedLibrary library(BuiltLibraryPath());
        const Exports lib(library);
        if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
        g_destructorLib = &lib;
        if (pthread_key_create(&g_hostKey, &HostCleanup) != 0) return Fail("no key");
        auto runThreads = [](int count) {
          for (int i = 0; i < count; ++i) {
            pthread_t thread;
            pthread_create(&thread, nullptr, &StartCleanupChain, nullptr);
            pthread_join(thread, nullptr);
          }
        };
        constexpr int kSettling = 100;  // the thread stack cache and the allocator settle
        runThreads(kSettling);
        const long before = ResidentBytes();
        constexpr int kThreads = 1000;
        runThreads(kThreads);
        const long after = ResidentBytes();
        int failures = 0;
        if (g_finalRoundCalls != kThreads + kSettling) {
          ++failures;
          Fail("the destructors' final round ran %d times for %d threads", g_finalRoundCalls.load(),
               kThreads + kSettling);
        }
        if (g_finalRoundFailures != 0) {
          ++failures;
          Fail("%d encrypt calls in the final round failed", g_finalRoundFailures.load());
        }
        // A page a thread would be 4 MB; the threads themselves leave none.
        const long grown = after - before;
        if (before < 0 || grown > 1024 * 1024) {
          ++failures;
          Fail("resident memory grew by %ld KiB over %d threads (%ld bytes a thread)", grown / 1024,
               kThreads, grown / kThreads);
        }
        return failures == 0 ? kPassed : kFailed;
      },
      60);
  EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
}

}  // namespace
}  // namespace tervane::test
