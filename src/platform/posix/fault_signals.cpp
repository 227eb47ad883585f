// SPDX-License-Identifier: Apache-2.0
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
// signal is held back and sent again once the call has blocked them once
// more: to the process (which gives it to a thread that takes it) or, when
// it was sent to this thread, to this thread, where it stays pending as it
// would have. The call keeps its own faults covered meanwhile.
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
// Which ones the thread was found blocking at its first call.
TERVANE_FAST_TLS thread_local uint8_t t_blocking = 0;

// Sent signals held back until the call has blocked them again, with what
// their receiver may look at: how and by whom they were sent.
struct HeldSignal {
  int code;  // SI_USER, SI_TKILL, SI_QUEUE, ...
  pid_t sender;
  uid_t user;
  sigval value;
};
TERVANE_FAST_TLS thread_local uint8_t t_held = 0;
TERVANE_FAST_TLS thread_local HeldSignal t_heldSignals[4];

// Sent again as it came. Only kill() is sure to have been sent to the whole
// process, which then gives it to a thread that takes it; everything else
// (tgkill, pthread_sigqueue, a timer for this thread, and sigqueue, which
// looks the same as pthread_sigqueue) goes back to this thread, where it
// stays pending as it would have: never to a thread it was not meant for.
void SendHeldSignals() {
  const uint8_t held = t_held;
  t_held = 0;
  for (int i = 0; i < 4; ++i) {
    if ((held & (1u << i)) == 0) continue;
    const HeldSignal& signal = t_heldSignals[i];
    siginfo_t info{};
    info.si_signo = kFaultSignals[i];
    info.si_code = signal.code;
    info.si_pid = signal.sender;
    info.si_uid = signal.user;
    info.si_value = signal.value;
    // The kernel lets a thread send its own sender details with the signal
    // only from the process's first thread; elsewhere the signal goes as
    // this process's own.
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    if (signal.code == SI_USER) {
      if (syscall(SYS_rt_sigqueueinfo, getpid(), kFaultSignals[i], &info) != 0) {
        kill(getpid(), kFaultSignals[i]);
      }
    } else if (syscall(SYS_rt_tgsigqueueinfo, getpid(), thread, kFaultSignals[i], &info) != 0) {
      syscall(SYS_tgkill, getpid(), thread, kFaultSignals[i]);
    }
  }
}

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
    t_blocking = BlockedOf(before);
    if (t_blocking == 0) {
      t_state = kOpen;
      return;
    }
    t_state = kBlocking;
  }
  // Marked before they open, so that a sent one arriving at once is passed
  // on; narrowed to those this call opened once the mask is known.
  m_outerOpened = t_opened;
  t_opened = static_cast<uint8_t>(t_opened | t_blocking);
  pthread_sigmask(SIG_UNBLOCK, &faults, &before);
  // A call nested in a handler of another finds them open already, unless
  // the handler's own mask blocks some.
  m_blocked = BlockedOf(before);
  // Those blocked until now were open in no enclosing call: a mark left for
  // them is a call's the host jumped out of, and goes.
  m_outerOpened = static_cast<uint8_t>(m_outerOpened & ~m_blocked);
  t_opened = static_cast<uint8_t>(m_outerOpened | m_blocked);
}

FaultSignalsOpen::~FaultSignalsOpen() {
  if (t_state != kBlocking) return;
  if (m_blocked != 0) {
    sigset_t again;
    sigemptyset(&again);
    for (int i = 0; i < 4; ++i) {
      if ((m_blocked & (1u << i)) != 0) sigaddset(&again, kFaultSignals[i]);
    }
    pthread_sigmask(SIG_BLOCK, &again, nullptr);
  }
  // Only once they are blocked again: one sent in between is held back.
  t_opened = m_outerOpened;
  if (t_opened == 0 && t_held != 0) SendHeldSignals();
}

bool HoldSentSignal(int signal, const siginfo_t* info) {
  const int bit = BitOf(signal);
  if ((t_opened & bit) == 0) return false;
  for (int i = 0; i < 4; ++i) {
    if (kFaultSignals[i] == signal) {
      t_heldSignals[i] = HeldSignal{info->si_code, info->si_pid, info->si_uid, info->si_value};
    }
  }
  t_held = static_cast<uint8_t>(t_held | bit);
  return true;
}

}  // namespace tervane::platform
