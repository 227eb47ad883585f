// Fault containment on POSIX. While a thread runs a guarded call it points
// its marker at the call's jump buffer; the library's handlers for the fault
// signals send a fault raised under the marker back to that call, and hand
// every other signal on to whatever handler was there before the library was
// loaded, so the host sees its own faults as if the library were absent.
#include <cfenv>
#include <csetjmp>
#include <csignal>

#include "platform/platform.h"
#include "platform/posix/fault_codes.h"

namespace tervane::platform {

namespace {

struct GuardFrame {
  sigjmp_buf jump;
  FaultRecord* fault;
  GuardFrame* outer;
};

// Read inside the signal handler, so it must not need a lazy allocation on
// first use in a thread: the initial-exec model keeps it in static TLS.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* t_guard = nullptr;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

struct SavedAction {
  int signal;
  struct sigaction previous;
};
SavedAction g_saved[kSignalCount];
bool g_installed = false;

SavedAction* SavedFor(int signal) {
  for (SavedAction& saved : g_saved) {
    if (saved.signal == signal) return &saved;
  }
  return nullptr;
}

// Raised by the processor (or the kernel on its behalf), not sent by kill().
bool IsProcessorFault(const siginfo_t* info) { return info->si_code > 0; }

// Does for a signal that is not ours what the kernel would have done had the
// library never installed its handler.
void PassOn(int signal, siginfo_t* info, void* machineContext) {
  SavedAction* saved = SavedFor(signal);
  const struct sigaction previous = saved->previous;
  const bool hasHandler = previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
  if (hasHandler) {
    if ((previous.sa_flags & SA_RESETHAND) != 0) saved->previous.sa_handler = SIG_DFL;
    pthread_sigmask(SIG_BLOCK, &previous.sa_mask, nullptr);
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(signal, info, machineContext);
    } else {
      previous.sa_handler(signal);
    }
    return;
  }
  // An ignored signal sent by another process stays ignored. A processor
  // fault cannot be ignored: the kernel would apply the default action, and
  // so does this.
  if (previous.sa_handler == SIG_IGN && !IsProcessorFault(info)) return;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Returning re-runs the faulting instruction, which now meets the default
  // action with its own signal details; a sent signal is sent again and is
  // delivered once this handler returns.
  if (!IsProcessorFault(info)) raise(signal);
}

void OnFaultSignal(int signal, siginfo_t* info, void* machineContext) {
  GuardFrame* frame = t_guard;
  if (frame == nullptr || !IsProcessorFault(info)) {
    PassOn(signal, info, machineContext);
    return;
  }
  frame->fault->code = WindowsFaultCode(signal, info, machineContext);
  frame->fault->address = FaultingInstruction(info, machineContext);
  // The jump leaves the handler without the kernel's return, so the mask in
  // force before the signal is put back by hand.
  pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(machineContext)->uc_sigmask, nullptr);
  siglongjmp(frame->jump, 1);
}

void LeaveGuard(GuardFrame* outer) { t_guard = outer; }

}  // namespace

bool RunGuarded(int (*body)(void*), void* context, int* result, FaultRecord* fault) {
  GuardFrame frame;
  frame.fault = fault;
  frame.outer = t_guard;
  // A trapped floating-point exception leaves the environment as the handler
  // found it; the caller gets back the one it called with.
  fenv_t environment;
  fegetenv(&environment);
  if (sigsetjmp(frame.jump, 0) != 0) {
    LeaveGuard(frame.outer);
    fesetenv(&environment);
    return false;
  }
  t_guard = &frame;
  try {
    *result = body(context);
  } catch (...) {
    LeaveGuard(frame.outer);
    throw;
  }
  LeaveGuard(frame.outer);
  return true;
}

void InstallFaultHandlers() {
  if (g_installed) return;
  struct sigaction action {};
  action.sa_sigaction = &OnFaultSignal;
  // SA_ONSTACK: a host that gave its threads an alternate stack (to survive
  // stack overflow) keeps having its handler run there.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    g_saved[i].signal = kFaultSignals[i];
    sigaction(kFaultSignals[i], nullptr, &g_saved[i].previous);
  }
  for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
  g_installed = true;
}

void RemoveFaultHandlers() {
  if (!g_installed) return;
  for (SavedAction& saved : g_saved) {
    // A handler the host installed over the library's after load stays; only
    // the library's own is taken back, so nothing is left pointing into the
    // unloaded code.
    struct sigaction current {};
    sigaction(saved.signal, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &OnFaultSignal) {
      sigaction(saved.signal, &saved.previous, nullptr);
    }
  }
  g_installed = false;
}

}  // namespace tervane::platform
