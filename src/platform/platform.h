// The services the library takes from the operating system and its runtime.
// Everything that differs between Windows and POSIX is behind this header;
// the rest of the library calls these and nothing platform-specific.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The process-wide call lock. Calls that use the holder's engines hold it for
// the whole call; the others only while they touch shared state.
void LockCalls();
void UnlockCalls();
// Makes the lock free again in a child process forked while another thread
// held it (the parent's other threads do not exist there); true when it did.
bool ResetCallLockInChild();

// Whether the calling thread, now entering a call while its previous call
// never returned, runs inside a handler that interrupted that call (a
// re-entry) rather than after the host jumped out of it (an abandoned call).
// Only asked on that rare path, so it may be slow.
bool IsInsideInterruptedCall();

// Forgets the guard frames of a call the host jumped out of.
void ForgetGuards();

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
  bool m_changed;
};

// Fork handling and per-thread resources that live as long as the library.
// childAfterFork runs in a forked child after the platform's own reset.
void InstallProcessHooks(void (*childAfterFork)());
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

// Number of characters in a NUL-terminated text in the current multibyte
// encoding (the runtime's _mbslen).
std::size_t MbsLen(const unsigned char* text);

// The same count, but it stops once it passes limit: returns limit + 1 for
// any longer text, and reads nothing beyond the character that passed it.
std::size_t MbsLenUpTo(const unsigned char* text, std::size_t limit);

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
};

// Runs body(context) and stores its result. Returns false, with *fault
// filled, when a processor fault ended the body instead. C++ exceptions
// thrown by the body pass through.
bool RunGuarded(int (*body)(void*), void* context, int* result, FaultRecord* fault);

// Fault handling in force while the library is loaded.
void InstallFaultHandlers();
void RemoveFaultHandlers();

}  // namespace tervane::platform
