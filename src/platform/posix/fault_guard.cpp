// SPDX-License-Identifier: Apache-2.0
// Fault containment on POSIX. While a thread runs a guarded call it points
// its marker at the call's frame record. A processor fault raised by the
// library's own code (and only by it: the library touches caller memory with
// its own instructions alone) is recorded there, the registers the kernel
// saved are wiped where they lie, and the thread resumes at the start of the
// guarded call, as a jump back to it would; the kernel's return from the
// handler puts the thread's signal mask back. A fault at one of the probes'
// touches resumes the probe at its recovery point instead. Every other
// signal goes on to whatever handler was there before the library was
// loaded, so the host sees its own faults as if the library were absent.
#include <dlfcn.h>
#include <ucontext.h>

#include <csignal>
#include <initializer_list>

#include "platform/float_control.h"
#include "platform/platform.h"
#include "platform/posix/code_ranges.h"
#include "platform/posix/fault_codes.h"
#include "platform/posix/probe_points.h"
#include "platform/posix/thread_state.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_handle_no_return();
extern "C" void __asan_unpoison_memory_region(void const volatile* address, std::size_t size);
#endif

namespace tervane::platform {

namespace {

struct GuardFrame {
  void* jump[5];  // __builtin_setjmp's buffer
  FaultRecord* fault;
  GuardFrame* outer;
  // The frame's own address mixed with a constant while the frame is in
  // use, zeroed when its call returns.
  uintptr_t seal;
};

// Read inside the signal handler, so it must not need a lazy allocation on
// first use in a thread: the initial-exec model keeps it in static TLS.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* t_guard = nullptr;

constexpr uintptr_t kSealMix = static_cast<uintptr_t>(0x5EA1ED0F7E4A1ED5ull);

// The frame a fault at stackPointer belongs to. The thread's innermost
// frame, unless that is a call a handler left by a jump back into itself
// and then returned into the call it had interrupted (which is not
// supported, but must not send the fault to a dead frame): then the first
// frame out from it that lies just above the fault and is still sealed.
GuardFrame* FrameOfFault(uintptr_t stackPointer) {
  for (GuardFrame* frame = t_guard; frame != nullptr; frame = frame->outer) {
    const auto at = reinterpret_cast<uintptr_t>(frame);
    if (at > stackPointer && at - stackPointer <= kMaxCallDepth && frame->seal == (at ^ kSealMix)) {
      return frame;
    }
    // (An outer pointer read from a frame that failed the test is followed
    // only while it is sealed itself.)
    if (frame->seal != (at ^ kSealMix)) return nullptr;
  }
  return nullptr;
}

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

// Runs the previous handler as the kernel would have run it: with its own
// mask and, unless it asked for SA_NODEFER, its signal blocked. The library's
// handler is installed with SA_NODEFER so that this choice is the host's.
void CallPrevious(SavedAction* saved, int signal, siginfo_t* info, void* machineContext) {
  const struct sigaction previous = saved->previous;
  if ((previous.sa_flags & SA_RESETHAND) != 0) saved->previous.sa_handler = SIG_DFL;
  sigset_t mask = previous.sa_mask;
  if ((previous.sa_flags & SA_NODEFER) == 0) sigaddset(&mask, signal);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, machineContext);
  } else {
    previous.sa_handler(signal);
  }
}

// Does for a signal that is not ours what the kernel would have done had the
// library never installed its handler.
void PassOn(int signal, siginfo_t* info, void* machineContext) {
  SavedAction* saved = SavedFor(signal);
  const struct sigaction& previous = saved->previous;
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    CallPrevious(saved, signal, info, machineContext);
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

#if defined(__x86_64__)
greg_t& InstructionPointer(ucontext_t* context) { return context->uc_mcontext.gregs[REG_RIP]; }
greg_t& StackPointer(ucontext_t* context) { return context->uc_mcontext.gregs[REG_RSP]; }
greg_t& FramePointer(ucontext_t* context) { return context->uc_mcontext.gregs[REG_RBP]; }
#elif defined(__i386__)
greg_t& InstructionPointer(ucontext_t* context) { return context->uc_mcontext.gregs[REG_EIP]; }
greg_t& StackPointer(ucontext_t* context) { return context->uc_mcontext.gregs[REG_ESP]; }
greg_t& FramePointer(ucontext_t* context) { return context->uc_mcontext.gregs[REG_EBP]; }
#else
#error "fault recovery is written for x86"
#endif

// A pending floating-point exception would trap again at the first float
// instruction after the jump.
void ClearFloatStatus(ucontext_t* context) {
  auto* state = context->uc_mcontext.fpregs;
  if (state == nullptr) return;
#if defined(__x86_64__)
  state->swd &= ~0x80FF;
  state->mxcsr &= ~0x3Fu;
#else
  state->status &= ~0x80FFul;
#endif
}

// The registers of the interrupted library code, as the kernel saved them
// in the signal frame (on whichever stack that is), may hold key material:
// they are zeroed before the kernel's return reloads them, all but those
// the code resumed needs.
//
// The vector and x87 registers: the FXSAVE image, and then, when the kernel
// saved extended state (its marker in the image's software-reserved bytes),
// every component after the XSAVE header (YMM upper halves, AVX-512 opmasks
// and ZMM). The control and status words and MXCSR stay.
void WipeSavedVectorRegisters(ucontext_t* context) {
  auto* state = context->uc_mcontext.fpregs;
  if (state == nullptr) return;
#if defined(__x86_64__)
  for (auto& reg : state->_st) reg = {};
  for (auto& reg : state->_xmm) reg = {};
  constexpr uint32_t kXstateMagic = 0x46505853;  // FP_XSTATE_MAGIC1
  constexpr std::size_t kExtendedStart = 512 + 64;
  // struct _fpx_sw_bytes, at byte 464 of the image: magic1, extended_size,
  // xfeatures (8 bytes), xstate_size.
  uint32_t software[5];
  __builtin_memcpy(software, &state->__glibc_reserved1[12], sizeof software);
  const uint32_t xstateSize = software[4];
  if (software[0] == kXstateMagic && xstateSize > kExtendedStart && xstateSize <= 64 * 1024) {
    auto* bytes = reinterpret_cast<volatile uint8_t*>(state);
    for (std::size_t i = kExtendedStart; i < xstateSize; ++i) bytes[i] = 0;
  }
#else
  for (auto& reg : state->_st) reg = {};
#endif
}

// A fault in a guarded call: the resume point reloads what it needs from
// its own frame, and the three registers it is given are set after this.
void WipeSavedRegisters(ucontext_t* context) {
  for (int i = 0; i < NGREG; ++i) {
#if defined(__x86_64__)
    if (i == REG_EFL || i == REG_CSGSFS) continue;
#else
    if (i == REG_EFL || i == REG_CS || i == REG_SS || i == REG_DS || i == REG_ES || i == REG_FS ||
        i == REG_GS) {
      continue;
    }
#endif
    context->uc_mcontext.gregs[i] = 0;
  }
  WipeSavedVectorRegisters(context);
}

// A fault at a probe's touch: the probe returns to its caller, which keeps
// what the calling convention lets it keep across a call; every register a
// call may change is zeroed.
void WipeCallerSavedRegisters(ucontext_t* context) {
#if defined(__x86_64__)
  for (int i : {REG_RAX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_R8, REG_R9, REG_R10, REG_R11}) {
    context->uc_mcontext.gregs[i] = 0;
  }
#endif
  WipeSavedVectorRegisters(context);
}

// Resumes the thread where __builtin_longjmp to the guard's buffer would:
// the buffer holds the frame pointer, the landing address and the stack
// pointer of the guarded call's start. Setting them in the saved context
// instead of jumping from the handler lets the kernel's return put back the
// signal mask, and runs nothing on the fault's stack. Direction flag clear,
// as the calling convention requires.
void ResumeAtGuard(ucontext_t* context, const GuardFrame& frame) {
  FramePointer(context) = reinterpret_cast<greg_t>(frame.jump[0]);
  InstructionPointer(context) = reinterpret_cast<greg_t>(frame.jump[1]);
  StackPointer(context) = reinterpret_cast<greg_t>(frame.jump[2]);
  context->uc_mcontext.gregs[REG_EFL] &= ~0x400;
  ClearFloatStatus(context);
}

void OnFaultSignal(int signal, siginfo_t* info, void* machineContext) {
  auto* context = static_cast<ucontext_t*>(machineContext);
  if (IsProcessorFault(info)) {
    const auto at = static_cast<uintptr_t>(InstructionPointer(context));
    if (at == reinterpret_cast<uintptr_t>(tervane_probe_read_touch) ||
        at == reinterpret_cast<uintptr_t>(tervane_probe_write_touch)) {
      WipeCallerSavedRegisters(context);
      InstructionPointer(context) = reinterpret_cast<greg_t>(tervane_probe_recover);
      return;
    }
    GuardFrame* frame =
        IsLibraryCode(at) ? FrameOfFault(static_cast<uintptr_t>(StackPointer(context))) : nullptr;
    if (frame != nullptr) {
      frame->fault->code = WindowsFaultCode(signal, info, machineContext);
      frame->fault->address = FaultingInstruction(info, machineContext);
      frame->fault->stackPointer = static_cast<uintptr_t>(StackPointer(context));
      t_guard = frame->outer;
      WipeSavedRegisters(context);
      ResumeAtGuard(context, *frame);
      return;
    }
  } else if (HoldSentSignal(signal, info)) {
    return;
  }
  PassOn(signal, info, machineContext);
}

// A handler that a library copy (or any object) installed before this one
// is called through a pointer into that object's code. When the previous
// handler belongs to another copy of this library, that copy is kept loaded
// for good, so that unloading the copies in any order leaves the chain down
// to the host's own handler intact.
void KeepPreviousCopyLoaded(const struct sigaction& previous) {
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) return;
  const void* code = (previous.sa_flags & SA_SIGINFO) != 0
                         ? reinterpret_cast<const void*>(previous.sa_sigaction)
                         : reinterpret_cast<const void*>(previous.sa_handler);
  const char* path = ObjectPathOf(code);
  if (path == nullptr || IsLibraryCode(reinterpret_cast<uintptr_t>(code))) return;
  void* object = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (object == nullptr) return;
  if (dlsym(object, "tervane_paths") != nullptr) {
    dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  } else {
    dlclose(object);
  }
}

}  // namespace

bool RunGuarded(int (*body)(void*), void* context, int* result, FaultRecord* fault) {
  GuardFrame frame;
  frame.fault = fault;
  frame.outer = t_guard;
  frame.seal = reinterpret_cast<uintptr_t>(&frame) ^ kSealMix;
  // A trapped floating-point exception leaves the control state as the fault
  // found it; the caller gets back the one it called with.
  const FloatControl control = SaveFloatControl();
  if (__builtin_setjmp(frame.jump) != 0) {
    frame.seal = 0;
#if defined(__SANITIZE_ADDRESS__)
    // The frames the fault left behind still carry AddressSanitizer's
    // poisoned red zones; later frames at the same addresses must not. They
    // lie below this frame, from the fault's stack pointer up, where the
    // sanitizer's own cleanup (which clears only above the stack pointer)
    // would run into them.
    const auto top = reinterpret_cast<uintptr_t>(&frame);
    if (fault->stackPointer != 0 && fault->stackPointer < top) {
      __asan_unpoison_memory_region(reinterpret_cast<void*>(fault->stackPointer),
                                    top - fault->stackPointer);
    }
    __asan_handle_no_return();
#endif
    RestoreFloatControl(control);
    return false;
  }
  t_guard = &frame;
  try {
    *result = body(context);
  } catch (...) {
    t_guard = frame.outer;
    frame.seal = 0;
    throw;
  }
  t_guard = frame.outer;
  frame.seal = 0;
  return true;
}

bool PageTouchable(const void*) { return true; }

void EndCallAtGuardPage(const void*) { __builtin_trap(); }

void InstallFaultHandlers() {
  if (g_installed) return;
  RecordCodeRanges();
  struct sigaction action {};
  action.sa_sigaction = &OnFaultSignal;
  // SA_ONSTACK: a host that gave its threads an alternate stack (to survive
  // stack overflow) keeps having its handler run there. SA_NODEFER: see
  // CallPrevious.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    g_saved[i].signal = kFaultSignals[i];
    sigaction(kFaultSignals[i], nullptr, &g_saved[i].previous);
    KeepPreviousCopyLoaded(g_saved[i].previous);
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
