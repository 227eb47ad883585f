// The services the library takes from the operating system and its runtime.
// Everything that differs between Windows and POSIX is behind this header;
// the rest of the library calls these and nothing platform-specific.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane::platform {

// The calling thread's last-error value, as the host reads it.
void SetLastError(uint32_t status);
uint32_t GetLastError();

// Whether [address, address + size) is wholly readable / writable. A null
// address is bad for any nonzero size; a size of 0 is always good. Neither
// probe touches the range itself.
bool IsBadReadPtr(const void* address, std::size_t size);
bool IsBadWritePtr(void* address, std::size_t size);

// Held for the whole of every exported call, so concurrent host threads
// cannot interleave on the holder, its engines or the failure text.
// Where the platform knows the lock's owner, a call made while the same
// thread is inside one (from a handler that interrupted it) does not wait for
// itself: the lock is not entered and the call is refused. A call the owner
// left without finishing it (a host handler jumped out of it, or the thread
// was ended inside it) is taken over by the next call, which is told so.
class CallLock {
 public:
  CallLock();
  ~CallLock();
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

  bool Entered() const { return m_entered; }
  bool TookOverAbandonedCall() const { return m_tookOver; }

 private:
  bool m_entered = true;
  bool m_tookOver = false;
};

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
// encoding (the runtime's _mbslen). The count may stop at kMbsLenCountLimit
// characters, one more than the longest key, so that a longer text is
// neither read to its end nor timed by its length.
constexpr std::size_t kMbsLenCountLimit = 33;
std::size_t MbsLen(const unsigned char* text);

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
