// Fault containment on Windows. mingw's compilers do not run a structured-
// exception translator, so the library registers a vectored exception
// handler instead. While a thread runs a guarded call its marker (a TLS slot)
// points at the call's frame record; a processor fault raised under the
// marker, in the library's own code or in the C runtime it calls, is recorded
// there, and the thread is resumed in Recover(), which jumps back to the
// start of the guarded call. Nothing is unwound through the faulting code,
// so a fault inside the runtime's memcpy, which has no unwind information on
// every flavour, is contained as well as one in the library.
#include <windows.h>

#include "platform/platform.h"

namespace tervane::platform {

namespace {

struct GuardFrame {
  void* jump[5];  // __builtin_setjmp's buffer
  FaultRecord* fault;
  GuardFrame* outer;
  // The thread's structured-exception list at entry: system code that was
  // running when the fault hit may have left its own records there.
  void* exceptionList;
};

DWORD g_slot = TLS_OUT_OF_INDEXES;
PVOID g_handler = nullptr;
HMODULE g_library = nullptr;
HMODULE g_runtime = nullptr;

// TlsGetValue clears the thread's last error, which is the host's status.
GuardFrame* CurrentFrame() {
  const DWORD status = ::GetLastError();
  auto* frame = static_cast<GuardFrame*>(TlsGetValue(g_slot));
  ::SetLastError(status);
  return frame;
}

void SetCurrentFrame(GuardFrame* frame) {
  const DWORD status = ::GetLastError();
  TlsSetValue(g_slot, frame);
  ::SetLastError(status);
}

// The thread's information block, read through its self pointer (what
// NtCurrentTeb does, without the header's segment read that GCC 12
// misreports as an out-of-bounds access).
NT_TIB* ThreadInformation() {
  NT_TIB* information;
#if defined(__x86_64__)
  asm volatile("movq %%gs:0x30, %0" : "=r"(information));
#else
  asm volatile("movl %%fs:0x18, %0" : "=r"(information));
#endif
  return information;
}

// Faults of the processor that the library turns into results. Others (a
// breakpoint, a C++ exception on its way, a stack overflow that left no
// room to recover on) go on to their usual handlers.
bool IsProcessorFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case 0xC00002B4:  // STATUS_FLOAT_MULTIPLE_FAULTS
    case 0xC00002B5:  // STATUS_FLOAT_MULTIPLE_TRAPS
      return true;
    default:
      return false;
  }
}

// Only faults in the library's own code and in the C runtime it calls are
// the library's: system functions that probe memory catch their own faults,
// and those must reach them.
bool RaisedByLibrary(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return false;
  }
  return module == g_library || (g_runtime != nullptr && module == g_runtime);
}

// The floating-point control state the caller had: which exceptions trap,
// rounding and precision, for the x87 unit and for SSE.
struct FloatControl {
  uint16_t x87;
  uint32_t sse;
};

FloatControl SaveFloatControl() {
  FloatControl control;
  asm volatile("fnstcw %0" : "=m"(control.x87));
  asm volatile("stmxcsr %0" : "=m"(control.sse));
  return control;
}

void RestoreFloatControl(const FloatControl& control) {
  asm volatile("fnclex\n\tfldcw %0" : : "m"(control.x87));
  asm volatile("ldmxcsr %0" : : "m"(control.sse));
}

[[noreturn]] void Recover() {
  GuardFrame* frame = CurrentFrame();
  ThreadInformation()->ExceptionList =
      static_cast<struct _EXCEPTION_REGISTRATION_RECORD*>(frame->exceptionList);
  __builtin_longjmp(frame->jump, 1);
}

// A pending floating-point exception would fault again at the first float
// instruction after the jump.
void ClearFloatStatus(CONTEXT* context) {
#if defined(__x86_64__)
  context->FltSave.StatusWord &= ~0x80FF;
  context->FltSave.MxCsr &= ~0x3F;
  context->MxCsr &= ~0x3F;
#else
  if ((context->ContextFlags & CONTEXT_FLOATING_POINT) == CONTEXT_FLOATING_POINT) {
    context->FloatSave.StatusWord &= ~0x80FF;
  }
  if ((context->ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS) {
    DWORD mxcsr;
    CopyMemory(&mxcsr, context->ExtendedRegisters + 24, sizeof mxcsr);
    mxcsr &= ~0x3F;
    CopyMemory(context->ExtendedRegisters + 24, &mxcsr, sizeof mxcsr);
  }
#endif
}

// Resumes the thread in Recover() as if the faulting instruction had called
// it: below the fault's stack, aligned as after a call, direction flag clear
// as the calling convention requires. Only registers change.
void ResumeInRecover(CONTEXT* context) {
  const auto recover = reinterpret_cast<ULONG_PTR>(&Recover);
#if defined(__x86_64__)
  context->Rsp = ((context->Rsp - 128) & ~static_cast<DWORD64>(15)) - 8;
  context->Rip = recover;
#else
  context->Esp = ((context->Esp - 128) & ~static_cast<DWORD>(15)) - 4;
  context->Eip = recover;
#endif
  context->EFlags &= ~0x400u;
  ClearFloatStatus(context);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (!IsProcessorFault(record->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  GuardFrame* frame = CurrentFrame();
  if (frame == nullptr || !RaisedByLibrary(record->ExceptionAddress)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  frame->fault->code = record->ExceptionCode;
  frame->fault->address = record->ExceptionAddress;
  ResumeInRecover(pointers->ContextRecord);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool RunGuarded(int (*body)(void*), void* context, int* result, FaultRecord* fault) {
  if (g_slot == TLS_OUT_OF_INDEXES) {  // not installed: nothing to contain with
    *result = body(context);
    return true;
  }
  GuardFrame frame;
  frame.fault = fault;
  frame.outer = CurrentFrame();
  frame.exceptionList = ThreadInformation()->ExceptionList;
  // A trapped floating-point exception leaves the control state as the fault
  // found it; the caller gets back the one it called with.
  const FloatControl control = SaveFloatControl();
  if (__builtin_setjmp(frame.jump) != 0) {
    SetCurrentFrame(frame.outer);
    RestoreFloatControl(control);
    return false;
  }
  SetCurrentFrame(&frame);
  try {
    *result = body(context);
  } catch (...) {
    SetCurrentFrame(frame.outer);
    throw;
  }
  SetCurrentFrame(frame.outer);
  return true;
}

void ForgetGuards() { SetCurrentFrame(nullptr); }

void InstallFaultHandlers() {
  if (g_handler != nullptr) return;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&OnException), &g_library);
  g_runtime = GetModuleHandleW(L"msvcrt.dll");
  g_slot = TlsAlloc();
  if (g_slot == TLS_OUT_OF_INDEXES) return;
  g_handler = AddVectoredExceptionHandler(1, &OnException);
}

void RemoveFaultHandlers() {
  if (g_handler != nullptr) RemoveVectoredExceptionHandler(g_handler);
  g_handler = nullptr;
  if (g_slot != TLS_OUT_OF_INDEXES) TlsFree(g_slot);
  g_slot = TLS_OUT_OF_INDEXES;
}

}  // namespace tervane::platform
