// SPDX-License-Identifier: Apache-2.0
// The services the library takes from the operating system and its runtime.
// Everything that differs between Windows and POSIX is behind this header;
// the rest of the library calls these and nothing platform-specific.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/key_text.h"

// Thread-local state that the fault handler and every call read: kept in
// the static TLS block where the object format has one, so that reading it
// needs no lookup and never allocates.
#if defined(__ELF__)
#define TERVANE_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define TERVANE_FAST_TLS
#endif

namespace tervane::platform {

// The calling thread's last-error value, as the host reads it.
void SetLastError(uint32_t status);
uint32_t GetLastError();

// Whether [address, address + size) is wholly readable / writable. A null
// address is bad for any nonzero size; a size of 0 is always good. Neither
// probe changes a byte of the range.
bool IsBadReadPtr(const void* address, std::size_t size);
bool IsBadWritePtr(void* address, std::size_t size);

// The two probes of a buffer that is read and then written, in that order:
// kUnreadable where IsBadReadPtr would fail, else kUnwritable where
// IsBadWritePtr would, else kGood. Windows answers both from one walk of
// the regions (each VirtualQuery costs microseconds under Wine).
enum class Probe { kGood, kUnreadable, kUnwritable };
Probe ProbeReadWrite(void* address, std::size_t size);

// For the length of one call, makes sure the processor's fault signals can
// reach the library's handler whatever the thread blocks, and puts the
// thread's own mask back afterwards. Free of system calls on the usual path.
class FaultSignalsOpen {
 public:
  FaultSignalsOpen();
  ~FaultSignalsOpen();
  FaultSignalsOpen(const FaultSignalsOpen&) = delete;
  FaultSignalsOpen& operator=(const FaultSignalsOpen&) = delete;

 private:
  uint8_t m_blocked;      // the fault signals this call opened
  uint8_t m_outerOpened;  // those an enclosing call had opened
};

// How deep below a call's frame the library's own code went, so that a wipe
// covers exactly the stack the call used. A call starts the record at its
// own stack pointer; the functions that keep secrets in their frames note
// their depth; the record goes back to the interrupted call's (a handler's
// call nests) when the call ends.
class CallStackRecord {
 public:
  CallStackRecord();
  ~CallStackRecord();
  CallStackRecord(const CallStackRecord&) = delete;
  CallStackRecord& operator=(const CallStackRecord&) = delete;

 private:
  uintptr_t m_outer;
};

// Lowers the current call's record to the caller's stack pointer (noinline:
// the point noted is this function's own frame, just below the caller's).
void NoteStackDepth();
// Lowers it to a stack pointer the library's code had, such as a fault's.
void NoteStackPointer(uintptr_t stackPointer);
// The deepest point noted in the current call; 0 outside a call.
uintptr_t DeepestStackUsed();
// Bytes below the deepest stack pointer that the ABI lets a leaf function
// use without moving it (the x86-64 System V red zone).
extern const std::size_t kRedZoneBytes;

// No call of the library's reaches this far below its own frame: a mark or
// a guard frame farther from the stack pointer than this belongs to some
// other stack (a call a handler left by a jump), and is not used.
constexpr uintptr_t kMaxCallDepth = uintptr_t{256} * 1024;

// Where each platform keeps the calling thread's mark (0: none).
uintptr_t StackMark();
void SetStackMark(uintptr_t mark);

// Fork handling that lives as long as the library.
void InstallProcessHooks();
void RemoveProcessHooks();

// Invalid-parameter reports: the bounded functions below call the installed
// handler when they are given bad arguments, as the Windows runtime does.
// Report texts are 16-bit wide strings on every platform.
using ReportChar = char16_t;
using InvalidParameterHandler = void (*)(const ReportChar* expression, const ReportChar* function,
                                         const ReportChar* file, uint32_t line, uintptr_t reserved);

// Installs handler for the whole library; returns the one it replaces.
InvalidParameterHandler SetInvalidParameterHandler(InvalidParameterHandler handler);

// Calls the installed handler with no details (null texts, line 0, reserved
// 0), as a release runtime does. Returns only when no handler is installed.
void ReportInvalidParameter();

// Bounded runtime functions with the Windows runtime's contracts. On bad
// arguments they report through the handler; when it returns (none is
// installed) they fail with EINVAL or ERANGE.
constexpr std::size_t kTruncate = static_cast<std::size_t>(-1);
int SnprintfS(char* buffer, std::size_t size, std::size_t count, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int SprintfS(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int StrncatS(char* destination, std::size_t size, const char* source, std::size_t count);
int MemcpyS(void* destination, std::size_t size, const void* source, std::size_t count);
int WcsncpyS(ReportChar* destination, std::size_t size, const ReportChar* source,
             std::size_t count);
int WcscpyS(ReportChar* destination, std::size_t size, const ReportChar* source);

// The current multibyte encoding (the C library's locale on POSIX, the
// runtime's multibyte code page on Windows), as the key text is counted in.
TextEncoding CurrentTextEncoding();

// The value of the process's environment variable name, as UTF-8: copied
// with a NUL into buffer when it fits in size - 1 bytes. Returns its length
// (0 when it is unset or empty), size or more when it does not fit. On
// Windows the process environment itself is read, so a variable the host
// set with SetEnvironmentVariable is seen whatever C runtime it uses.
std::size_t ReadEnvironment(const char* name, char* buffer, std::size_t size);

// One 32-bit value from the system's cryptographic random source; false when
// the source failed.
bool RandomWord(uint32_t* value);

// A processor fault as the library sees it: the platform's exception code
// (Windows codes on every platform) and the address of the faulting
// instruction.
struct FaultRecord {
  uint32_t code;
  void* address;
  uintptr_t stackPointer;  // the faulting code's
};

// Runs body(context) and stores its result. Returns false, with *fault
// filled, when a processor fault ended the body instead. C++ exceptions
// thrown by the body pass through.
bool RunGuarded(int (*body)(void*), void* context, int* result, FaultRecord* fault);

// Whether the library may touch the page that holds address. On Windows a
// page with PAGE_GUARD is not touched: the touch would take the guard off
// the page for every thread at once, and another thread's call would then
// find ordinary memory there. Elsewhere every page may be touched (a bad
// one faults, and the fault is contained).
bool PageTouchable(const void* address);
constexpr std::size_t kPageBytes = 4096;  // the smallest page on x86

// Ends the current guarded call as a fault at a guard page would, without
// touching the page. Only called when PageTouchable said no.
[[noreturn]] void EndCallAtGuardPage(const void* address);

// Fault handling in force while the library is loaded.
void InstallFaultHandlers();
void RemoveFaultHandlers();

}  // namespace tervane::platform
