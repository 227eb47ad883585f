// A processor fault whose signal the thread blocks is not delivered: the
// kernel resets the signal to its default action and ends the process. So a
// call must run with the fault signals unblocked. Asking for the thread's
// mask is a system call, which would cost more than a small digest, so each
// thread asks once, at its first call, and again after a call it was jumped
// out of; a thread found blocking them has them unblocked for each call and
// put back afterwards (two system calls, paid only by such threads).
#include <pthread.h>
#include <signal.h>

#include "platform/platform.h"
#include "platform/posix/thread_state.h"

namespace tervane::platform {

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

enum MaskState : uint8_t { kUnknown, kOpen, kBlocking };

__attribute__((tls_model("initial-exec"))) thread_local uint8_t t_state = kUnknown;
// Which fault signals the thread had blocked before the current call.
__attribute__((tls_model("initial-exec"))) thread_local uint8_t t_reblock = 0;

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

}  // namespace

FaultSignalsOpen::FaultSignalsOpen() : m_changed(false) {
  if (t_state == kOpen) return;
  const sigset_t faults = FaultSet();
  sigset_t before;
  if (t_state == kUnknown) {
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    if (BlockedOf(before) == 0) {
      t_state = kOpen;
      return;
    }
  }
  pthread_sigmask(SIG_UNBLOCK, &faults, &before);
  t_reblock = BlockedOf(before);
  t_state = t_reblock == 0 ? kOpen : kBlocking;
  m_changed = t_reblock != 0;
}

FaultSignalsOpen::~FaultSignalsOpen() {
  if (!m_changed) return;
  sigset_t again;
  sigemptyset(&again);
  for (int i = 0; i < 4; ++i) {
    if ((t_reblock & (1u << i)) != 0) sigaddset(&again, kFaultSignals[i]);
  }
  pthread_sigmask(SIG_BLOCK, &again, nullptr);
}

void ForgetFaultSignalState() { t_state = kUnknown; }

}  // namespace tervane::platform
