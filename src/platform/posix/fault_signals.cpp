// A processor fault whose signal the thread blocks is not delivered: the
// kernel resets the signal to its default action and ends the process. So a
// call must run with the fault signals unblocked. Asking for the thread's
// mask is a system call, which would cost more than a small digest, so each
// thread asks once, at its first call; a thread found blocking them has them
// unblocked for each call and put back afterwards (two system calls, paid
// only by such threads).
//
// Opening them must not change who receives a signal sent by kill: a host
// that blocks everything and collects signals with sigwait would otherwise
// have a SIGBUS meant for its waiting thread delivered into a call. Such a
// signal is passed on: blocked here again, and sent once more, to the
// process (which gives it to the thread that takes it) or, when it was sent
// to this thread, to this thread, where it stays pending.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/thread_state.h"

namespace tervane::platform {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

enum MaskState : uint8_t { kUnknown, kOpen, kBlocking };

TERVANE_FAST_TLS thread_local uint8_t t_state = kUnknown;
// Which fault signals the thread blocks outside the current call (set only
// while a call has them open).
TERVANE_FAST_TLS thread_local uint8_t t_opened = 0;

sigset_t FaultSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kFaultSignals) sigaddset(&set, signal);
  return set;
}

uint8_t BlockedOf(const sigset_t& mask) {
  uint8_t blocked = 0;
  for (int i = 0; i < 4; ++i) {
    if (sigismember(&mask, kFaultSignals[i]) == 1) blocked |= uint8_t(1u << i);
  }
  return blocked;
}

int BitOf(int signal) {
  for (int i = 0; i < 4; ++i) {
    if (kFaultSignals[i] == signal) return 1 << i;
  }
  return 0;
}

}  // namespace

FaultSignalsOpen::FaultSignalsOpen() : m_blocked(0), m_outerOpened(0) {
  if (t_state == kOpen) return;
  const sigset_t faults = FaultSet();
  sigset_t before;
  if (t_state == kUnknown) {
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    if (BlockedOf(before) == 0) {
      t_state = kOpen;
      return;
    }
    t_state = kBlocking;
  }
  pthread_sigmask(SIG_UNBLOCK, &faults, &before);
  // A call nested in a handler of another finds them open already, unless
  // the handler's own mask blocks some.
  m_blocked = BlockedOf(before);
  m_outerOpened = t_opened;
  t_opened = static_cast<uint8_t>(t_opened | m_blocked);
}

FaultSignalsOpen::~FaultSignalsOpen() {
  if (m_blocked == 0) return;
  t_opened = m_outerOpened;
  sigset_t again;
  sigemptyset(&again);
  for (int i = 0; i < 4; ++i) {
    if ((m_blocked & (1u << i)) != 0) sigaddset(&again, kFaultSignals[i]);
  }
  pthread_sigmask(SIG_BLOCK, &again, nullptr);
}

bool ForwardSentSignal(int signal, const siginfo_t* info, ucontext_t* context) {
  if ((t_opened & BitOf(signal)) == 0) return false;
  // Blocked again now, and when the handler returns (the kernel restores
  // the interrupted mask from the context).
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
  sigaddset(&context->uc_sigmask, signal);
  if (info->si_code == SI_TKILL) {
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal);
  } else if (info->si_code == SI_QUEUE) {
    sigqueue(getpid(), signal, info->si_value);
  } else {
    kill(getpid(), signal);
  }
  return true;
}

}  // namespace tervane::platform
