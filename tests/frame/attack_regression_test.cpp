// SPDX-License-Identifier: Apache-2.0
// Hostile-host cases that once went wrong: a handler whose mask blocks the
// fault signals, a call left by a jump (alone, or nested in a handler inside
// another call), a fault signal queued to one thread, and a digest state
// whose memory turns read-only while an update works on it. Each runs in a
// child process, so a crash or hang fails the case, not the suite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <atomic>
#include <csetjmp>

#include "frame/host_process.h"

namespace tervane::test {
namespace {

const char kKey[] = "sixteen byte key and sixteen mor";

sigset_t FaultSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaddset(&set, signal);
  return set;
}

bool InLibrary(uintptr_t at, const void* export_) {
  Dl_info here{}, there{};
  return dladdr(reinterpret_cast<void*>(at), &here) != 0 && dladdr(export_, &there) != 0 &&
         here.dli_fbase == there.dli_fbase;
}

timer_t ThreadTimer(int signal) {
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = signal;
  event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
  timer_t timer{};
  timer_create(CLOCK_MONOTONIC, &event, &timer);
  return timer;
}

void Arm(timer_t timer, long firstNs, long everyNs) {
  itimerspec when{};
  when.it_value.tv_nsec = firstNs;
  when.it_interval.tv_nsec = everyNs;
  timer_settime(timer, 0, &when, nullptr);
}

const Exports* g_lib = nullptr;
volatile int g_result = -1;
volatile uint32_t g_status = 0;

void CallWithBadSource(int) {
  unsigned char out[16];
  g_result = g_lib->md5hash(reinterpret_cast<const void*>(8), out, 16);
  g_status = g_lib->status();
}

// sigfillset(&sa_mask) is the usual way to install a handler. A call made
// from such a handler runs with the fault signals blocked; the library opens
// them for its calls on a thread it found blocking them at the thread's
// first call (asking at every call would cost a system call each), which is
// what the README tells such hosts to do: then a bad pointer from the
// handler is refused like any other.
TEST(AttackRegression, CallFromAHandlerThatBlocksFaultSignalsIsContained) {
  const int outcome = InChild([] {
    LoadedLibrary library(BuiltLibraryPath());
    const Exports lib(library);
    if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
    g_lib = &lib;
    const sigset_t faults = FaultSignals();
    pthread_sigmask(SIG_BLOCK, &faults, nullptr);
    unsigned char out[16];
    lib.md5hash("x", out, 1);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    struct sigaction action {};
    action.sa_handler = &CallWithBadSource;
    sigfillset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    raise(SIGUSR1);
    if (g_result != 0 || g_status != ERR_SOURCE_UNREADABLE) {
      return Fail("call from the handler: %d, status %#x", g_result, g_status);
    }
    return kPassed;
  });
  EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
}

sigjmp_buf g_jump;
volatile sig_atomic_t g_inLongCall = 0;
volatile sig_atomic_t g_left = 0;

void LeaveTheCall(int) {
  if (g_inLongCall == 0) return;
  g_inLongCall = 0;
  g_left = 1;
  siglongjmp(g_jump, 1);
}

// A thread that blocks the fault signals (a sigwait host) leaves a call by
// siglongjmp; a SIGBUS sent to it during a later call must still be pending
// on it once that call is over.
TEST(AttackRegression, SignalSentDuringACallAfterALeftCallStaysPending) {
  const int outcome = InChild([] {
    LoadedLibrary library(BuiltLibraryPath());
    const Exports lib(library);
    if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
    const std::size_t size = std::size_t{256} << 20;
    auto* big = static_cast<unsigned char*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::memset(big, 3, size);
    struct sigaction action {};
    action.sa_handler = &LeaveTheCall;
    sigaction(SIGUSR1, &action, nullptr);
    const sigset_t faults = FaultSignals();
    pthread_sigmask(SIG_BLOCK, &faults, nullptr);
    unsigned char out[64];
    const timer_t timer = ThreadTimer(SIGUSR1);
    if (sigsetjmp(g_jump, 1) == 0) {
      Arm(timer, 5000000, 0);
      g_inLongCall = 1;
      lib.sha512hash(big, out, static_cast<uint32_t>(size));
      g_inLongCall = 0;
    }
    if (g_left == 0) return Fail("the long call was not left");
    static std::atomic<bool> s_inCall{false};
    static pid_t s_tid;
    s_tid = static_cast<pid_t>(syscall(SYS_gettid));
    pthread_t sender;
    pthread_create(
        &sender, nullptr,
        [](void*) -> void* {
          while (!s_inCall) {
          }
          usleep(2000);
          syscall(SYS_tgkill, getpid(), s_tid, SIGBUS);
          return nullptr;
        },
        nullptr);
    s_inCall = true;
    lib.sha512hash(big, out, static_cast<uint32_t>(size));
    pthread_join(sender, nullptr);
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGBUS) != 1) return Fail("the SIGBUS sent during the call was lost");
    return kPassed;
  });
  EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
}

// pthread_sigqueue aims SIGBUS at one thread, which blocks it; without the
// library it stays pending there. Sent again to the process, it would reach
// the main thread, whose default action ends the process.
TEST(AttackRegression, FaultSignalQueuedToABlockingThreadStaysOnIt) {
  const int outcome = InChild([] {
    LoadedLibrary library(BuiltLibraryPath());
    static const Exports* s_lib;
    const Exports lib(library);
    s_lib = &lib;
    if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
    static const std::size_t s_size = std::size_t{256} << 20;
    static unsigned char* s_big;
    s_big = static_cast<unsigned char*>(
        mmap(nullptr, s_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::memset(s_big, 3, s_size);
    static std::atomic<int> s_stage{0};
    static bool s_pending = false;
    pthread_t worker;
    pthread_create(
        &worker, nullptr,
        [](void*) -> void* {
          const sigset_t faults = FaultSignals();
          pthread_sigmask(SIG_BLOCK, &faults, nullptr);
          unsigned char out[64];
          s_stage = 1;
          s_lib->sha512hash(s_big, out, static_cast<uint32_t>(s_size));
          usleep(100000);
          sigset_t pending;
          sigpending(&pending);
          s_pending = sigismember(&pending, SIGBUS) == 1;
          return nullptr;
        },
        nullptr);
    while (s_stage == 0) {
    }
    usleep(5000);
    sigval value{};
    value.sival_int = 42;
    pthread_sigqueue(worker, SIGBUS, value);
    pthread_join(worker, nullptr);
    if (!s_pending) return Fail("the queued SIGBUS is not pending on the thread it was sent to");
    return kPassed;
  });
  EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
}

// A cipher call A is interrupted; the handler (on an alternate stack below
// the thread's stack) makes call B, which the host leaves by siglongjmp back
// into the handler; the handler returns and A goes on. A must finish as if
// B had never been: its clean-up writes no host memory, and a fault A then
// takes is contained in A.
struct NestedLeave {
  const Exports* lib;
  unsigned char* a;
  unsigned char* b;
  uint32_t size;
  bool badVector;
  timer_t inner;
};
NestedLeave g_nested;
volatile sig_atomic_t g_armed = 0;
volatile sig_atomic_t g_inB = 0;
sigjmp_buf g_innerJump;

void LeaveB(int) {
  if (g_inB == 0) return;
  g_inB = 0;
  g_left = 1;
  siglongjmp(g_innerJump, 1);
}

void CallBInsideA(int, siginfo_t*, void* context) {
  const auto at =
      static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
  if (g_armed == 0 || !InLibrary(at, reinterpret_cast<const void*>(g_nested.lib->decrypt))) return;
  g_armed = 0;
  if (sigsetjmp(g_innerJump, 1) == 0) {
    Arm(g_nested.inner, 300000, 0);
    g_inB = 1;
    unsigned char iv[32] = {};
    g_nested.lib->decrypt(g_nested.b, 4, 8, iv, kKey, g_nested.size);
    g_inB = 0;
  }
}

TEST(AttackRegression, OuterCallIsUnharmedByANestedCallLeftByAJump) {
  for (bool badVector : {false, true}) {
    SCOPED_TRACE(badVector ? "A faults on its vector afterwards" : "A succeeds");
    const int outcome = InChild(
        [badVector] {
          LoadedLibrary library(BuiltLibraryPath());
          const Exports lib(library);
          if (!library.loaded() || !lib.complete()) return Fail("library not loaded");
          g_nested.lib = &lib;
          g_nested.badVector = badVector;
          g_nested.size = 64u << 20;
          g_nested.b = static_cast<unsigned char*>(mmap(
              nullptr, g_nested.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
          std::memset(g_nested.b, 2, g_nested.size);
          // A's buffer is fresh: probing it takes long enough to be interrupted.
          const uint32_t sizeA = badVector ? (1u << 30) : g_nested.size;
          g_nested.a =
              static_cast<unsigned char*>(mmap(nullptr, sizeA, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
          // [alternate stack][host block][thread stack], the stack without a guard page.
          const std::size_t alt = 65536, block = 1 << 20, stack = 1 << 20;
          static unsigned char* s_region;
          s_region =
              static_cast<unsigned char*>(mmap(nullptr, alt + block + stack, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
          unsigned char* hostBlock = s_region + alt;
          std::memset(hostBlock, 0xA5, block);
          struct sigaction outer {};
          outer.sa_sigaction = &CallBInsideA;
          outer.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
          sigaction(SIGALRM, &outer, nullptr);
          struct sigaction inner {};
          inner.sa_handler = &LeaveB;
          inner.sa_flags = SA_ONSTACK;
          sigaction(SIGUSR1, &inner, nullptr);
          static int s_resultA;
          static uint32_t s_statusA;
          pthread_attr_t attributes;
          pthread_attr_init(&attributes);
          pthread_attr_setstack(&attributes, s_region + alt + block, stack);
          pthread_t thread;
          pthread_create(
              &thread, &attributes,
              [](void*) -> void* {
                stack_t altStack{};
                altStack.ss_sp = s_region;
                altStack.ss_size = 65536;
                sigaltstack(&altStack, nullptr);
                g_nested.inner = ThreadTimer(SIGUSR1);
                const timer_t outerTimer = ThreadTimer(SIGALRM);
                unsigned char iv[32] = {};
                const unsigned char* vector =
                    g_nested.badVector ? reinterpret_cast<unsigned char*>(16) : iv;
                const uint32_t size = g_nested.badVector ? (1u << 30) : g_nested.size;
                g_armed = 1;
                Arm(outerTimer, 1000000, 500000);
                s_resultA = g_nested.lib->decrypt(g_nested.a, 4, 8, vector, kKey, size);
                s_statusA = g_nested.lib->status();
                Arm(outerTimer, 0, 0);
                return nullptr;
              },
              nullptr);
          pthread_join(thread, nullptr);
          if (g_left == 0) return Fail("B was not left inside A");
          std::size_t changed = 0;
          for (std::size_t i = 0; i < block; ++i) changed += hostBlock[i] != 0xA5;
          if (changed != 0)
            return Fail("%zu bytes of host memory below the thread's stack changed", changed);
          const uint32_t expected = badVector ? ERR_EXCEPTION : TERVANE_ERROR_SUCCESS;
          if (s_resultA != (badVector ? 0 : 1) || s_statusA != expected) {
            return Fail("A returned %d with status %#x", s_resultA, s_statusA);
          }
          return kPassed;
        },
        60);
    EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
  }
}

// Fills a page registered with userfaultfd at its first touch, after making
// protect (page bytes) read-only: a change of protection at a set moment
// inside a call that reads the page.
struct ProtectOnFirstTouch {
  int faults;
  std::size_t page;
  void* protect;
};

void* ServeFirstTouch(void* argument) {
  const auto* serve = static_cast<const ProtectOnFirstTouch*>(argument);
  pollfd ready{serve->faults, POLLIN, 0};
  uffd_msg message{};
  if (poll(&ready, 1, 20000) != 1 ||
      read(serve->faults, &message, sizeof message) != sizeof message ||
      message.event != UFFD_EVENT_PAGEFAULT) {
    return nullptr;
  }
  mprotect(serve->protect, serve->page, PROT_READ);
  std::vector<unsigned char> fill(serve->page, 'q');
  uffdio_copy copy{};
  copy.dst = message.arg.pagefault.address & ~static_cast<uint64_t>(serve->page - 1);
  copy.src = reinterpret_cast<uintptr_t>(fill.data());
  copy.len = serve->page;
  ioctl(serve->faults, UFFDIO_COPY, &copy);
  return nullptr;
}

int UserFaults() {
  return static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
}

// A digest state across two pages, the second turning read-only while an
// update reads its source: writing the state back faults part way, and the
// update reports the fault. What it leaves must then be the state as it was
// or one that is refused, never a live state with the fields of two calls
// (which went on to give a wrong digest as a success).
TEST(AttackRegression, DigestStateTurningReadOnlyMidUpdateIsNotTakenTorn) {
  const int probe = UserFaults();
  if (probe < 0) GTEST_SKIP() << "no userfaultfd for this process: " << std::strerror(errno);
  close(probe);
  for (uint32_t algorithm : {TERVANE_MD5, TERVANE_SHA1, TERVANE_SHA512}) {
    SCOPED_TRACE("algorithm " + std::to_string(algorithm));
    const int outcome = InChild([algorithm] {
      LoadedLibrary library(BuiltLibraryPath());
      const Exports lib(library);
      using Begin = int (*)(void*, uint32_t);
      using Update = int (*)(void*, const void*, uint32_t);
      const auto begin = reinterpret_cast<Begin>(library.Symbol("tervane_digest_begin"));
      const auto update = reinterpret_cast<Update>(library.Symbol("tervane_digest_update"));
      if (!library.loaded() || !lib.complete() || !begin || !update) {
        return Fail("library not loaded");
      }
      const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      auto* room = static_cast<unsigned char*>(
          mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      auto* source = static_cast<unsigned char*>(
          mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      if (room == MAP_FAILED || source == MAP_FAILED) return Fail("no memory");
      unsigned char* state = room + page - 64;  // the header on the first page
      if (begin(state, algorithm) != 1 || update(state, "abc", 3) != 1) {
        return Fail("no live state: status %#x", lib.status());
      }
      unsigned char before[TERVANE_DIGEST_STATE_SIZE];
      std::memcpy(before, state, sizeof before);

      ProtectOnFirstTouch serve{UserFaults(), page, room + page};
      uffdio_api api{};
      api.api = UFFD_API;
      uffdio_register range{};
      range.range.start = reinterpret_cast<uintptr_t>(source);
      range.range.len = page;
      range.mode = UFFDIO_REGISTER_MODE_MISSING;
      if (serve.faults < 0 || ioctl(serve.faults, UFFDIO_API, &api) != 0 ||
          ioctl(serve.faults, UFFDIO_REGISTER, &range) != 0) {
        return Fail("userfaultfd: %s", std::strerror(errno));
      }
      pthread_t server;
      pthread_create(&server, nullptr, &ServeFirstTouch, &serve);
      const int result = update(state, source, 1000);
      const uint32_t status = lib.status();
      pthread_join(server, nullptr);
      mprotect(room + page, page, PROT_READ | PROT_WRITE);
      if (result != 0 || status != ERR_EXCEPTION) {
        return Fail("the update over the turned page: %d, status %#x", result, status);
      }
      if (std::memcmp(before, state, sizeof before) == 0) return kPassed;
      if (update(state, "", 0) != 0 || lib.status() != ERR_STATE_INVALID) {
        return Fail("a state torn by the fault was taken: status %#x", lib.status());
      }
      return kPassed;
    });
    EXPECT_EQ(outcome, kPassed) << DescribeOutcome(outcome);
  }
}

}  // namespace
}  // namespace tervane::test
