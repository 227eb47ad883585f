// SPDX-License-Identifier: Apache-2.0
// Fault containment on Windows. mingw's compilers do not run a structured-
// exception translator, so the library registers a vectored exception
// handler instead. While a thread runs a guarded call its marker (a TLS slot)
// points at the call's frame record; a processor fault raised under the
// marker by the library's own code (and only by it: the library touches
// caller memory with its own instructions alone) is recorded there, the
// registers the system saved for it are wiped where they lie, and the thread
// is resumed in Recover(), which jumps back to the start of the guarded
// call. Nothing is unwound and nothing is thrown: no other handler sees a
// contained fault as anything but the fault itself.
//
// The handler runs while the faulting thread may hold any lock, the loader's
// included (another thread may wait in a DllMain for this call's lock): it
// takes no lock, allocates nothing and never calls the loader. What counts
// as the library's code is decided from address ranges recorded at attach.
#include <windows.h>

#include <initializer_list>

#include "platform/platform.h"
#include "platform/stack_pointer.h"
#include "platform/win32/thread_slots.h"

namespace tervane::platform {

DWORD g_guardSlot = TLS_OUT_OF_INDEXES;
DWORD g_stackSlot = TLS_OUT_OF_INDEXES;

namespace {

struct GuardFrame {
  void* jump[5];  // __builtin_setjmp's buffer
  FaultRecord* fault;
  GuardFrame* outer;
  // The thread's structured-exception list at entry: system code that was
  // running when the fault hit may have left its own records there.
  void* exceptionList;
};

// The addresses a loaded image spans.
struct ImageRange {
  uintptr_t begin;
  uintptr_t end;
  bool Contains(const void* address) const {
    const auto at = reinterpret_cast<uintptr_t>(address);
    return at >= begin && at < end;
  }
};

PVOID g_handler = nullptr;
ImageRange g_library{};
uintptr_t g_pageSize = 4096;

GuardFrame* CurrentFrame() { return reinterpret_cast<GuardFrame*>(SlotValue(g_guardSlot)); }

void SetCurrentFrame(GuardFrame* frame) {
  SetSlotValue(g_guardSlot, reinterpret_cast<uintptr_t>(frame));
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
    // A touch of a guard page: a key or vector pointing into one, another
    // thread's stack guard included, or data another thread guarded.
    case EXCEPTION_GUARD_PAGE:
      return true;
    default:
      return false;
  }
}

// The image that module's headers describe, as mapped.
ImageRange RangeOf(HMODULE module) {
  if (module == nullptr) return {};
  const auto base = reinterpret_cast<uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return {base, base + nt->OptionalHeader.SizeOfImage};
}

// Only faults in the library's own code are the library's: the C runtime's
// and the system's functions belong to whoever called them (a host handler
// that faults in strlen, system functions that probe memory and catch their
// own faults), and those must reach their own handlers.
bool RaisedByLibrary(const void* address) { return g_library.Contains(address); }

// The processor took the guard off the page it faulted on; the host's stack
// growth or its own guard scheme needs it back.
void RestoreGuard(const EXCEPTION_RECORD* record) {
  if (record->NumberParameters < 2) return;
  const uintptr_t page = record->ExceptionInformation[1] & ~(g_pageSize - 1);
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(reinterpret_cast<const void*>(page), &region, sizeof region) == 0) return;
  if (region.State != MEM_COMMIT || (region.Protect & PAGE_GUARD) != 0) return;
  DWORD previous;
  VirtualProtect(reinterpret_cast<void*>(page), g_pageSize, region.Protect | PAGE_GUARD, &previous);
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

// The stack pointer the fault left.
uintptr_t StackPointer(const CONTEXT* context) {
#if defined(__x86_64__)
  return context->Rsp;
#else
  return context->Esp;
#endif
}

// The registers of the interrupted library code, as the system saved them
// in the context record (on the faulting thread's stack), may hold key
// material: zeroed before the thread goes on. Recover() reloads what it
// needs from its own frame; only the stack and instruction pointers, set
// after this, and the flags and segments matter.
void WipeSavedRegisters(CONTEXT* context) {
#if defined(__x86_64__)
  context->Rax = context->Rbx = context->Rcx = context->Rdx = 0;
  context->Rsi = context->Rdi = context->Rbp = 0;
  context->R8 = context->R9 = context->R10 = context->R11 = 0;
  context->R12 = context->R13 = context->R14 = context->R15 = 0;
  for (auto& reg : context->FltSave.FloatRegisters) reg = {};
  for (auto& reg : context->FltSave.XmmRegisters) reg = {};
  for (auto& reg : context->VectorRegister) reg = {};
#else
  context->Eax = context->Ebx = context->Ecx = context->Edx = 0;
  context->Esi = context->Edi = context->Ebp = 0;
  for (auto& byte : context->FloatSave.RegisterArea) byte = 0;
  // The FXSAVE image: x87 registers at 32, XMM registers at 160.
  for (int i = 32; i < 160 + 8 * 16; ++i) context->ExtendedRegisters[i] = 0;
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
  if (!RaisedByLibrary(record->ExceptionAddress)) return EXCEPTION_CONTINUE_SEARCH;
  GuardFrame* frame = CurrentFrame();
  if (frame == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  if (record->ExceptionCode == EXCEPTION_GUARD_PAGE) RestoreGuard(record);
  frame->fault->code = record->ExceptionCode;
  frame->fault->address = record->ExceptionAddress;
  frame->fault->stackPointer = StackPointer(pointers->ContextRecord);
  WipeSavedRegisters(pointers->ContextRecord);
  ResumeInRecover(pointers->ContextRecord);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool RunGuarded(int (*body)(void*), void* context, int* result, FaultRecord* fault) {
  if (g_guardSlot == TLS_OUT_OF_INDEXES) {  // not installed: nothing to contain with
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

bool PageTouchable(const void* address) {
  if (CurrentFrame() == nullptr) return true;  // no call to end: the touch decides
  const DWORD status = ::GetLastError();
  MEMORY_BASIC_INFORMATION region;
  const SIZE_T known = VirtualQuery(address, &region, sizeof region);
  ::SetLastError(status);
  // A page that cannot be asked about is left to fault, and be contained.
  return known == 0 || (region.Protect & PAGE_GUARD) == 0;
}

__attribute__((noinline)) void EndCallAtGuardPage(const void* address) {
  GuardFrame* frame = CurrentFrame();
  frame->fault->code = STATUS_GUARD_PAGE_VIOLATION;
  frame->fault->address = __builtin_return_address(0);
  frame->fault->stackPointer = CurrentStackPointer();
  (void)address;
  Recover();
}

void InstallFaultHandlers() {
  if (g_handler != nullptr) return;
  // The loader lock is held here already (this runs at process attach).
  HMODULE library = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&OnException), &library);
  g_library = RangeOf(library);
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  g_pageSize = system.dwPageSize;
  g_guardSlot = TlsAlloc();
  g_stackSlot = TlsAlloc();
  if (g_guardSlot == TLS_OUT_OF_INDEXES || g_stackSlot == TLS_OUT_OF_INDEXES) return;
  g_handler = AddVectoredExceptionHandler(1, &OnException);
}

void RemoveFaultHandlers() {
  if (g_handler != nullptr) RemoveVectoredExceptionHandler(g_handler);
  g_handler = nullptr;
  for (DWORD* slot : {&g_guardSlot, &g_stackSlot}) {
    if (*slot != TLS_OUT_OF_INDEXES) TlsFree(*slot);
    *slot = TLS_OUT_OF_INDEXES;
  }
}

// Windows delivers a fault to the vectored handler whatever the thread does,
// and has no fork: nothing to open or set up.
FaultSignalsOpen::FaultSignalsOpen() : m_blocked(0), m_outerOpened(0) {}
FaultSignalsOpen::~FaultSignalsOpen() = default;

void InstallProcessHooks() {}
void RemoveProcessHooks() {}

}  // namespace tervane::platform
