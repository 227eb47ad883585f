// SPDX-License-Identifier: Apache-2.0
// Calls that share nothing, as a Windows host sees it: a call the host's
// handler jumped out of or a thread killed inside a call leaves nothing that
// holds other calls back; load/unload cycles keep the process's TLS slots;
// the host's own faults inside the C runtime reach the host; no exception of
// the library's own reaches the host's handlers; a fault is contained with
// little stack left; a guard page shared by many threads is never read or
// written past; no key stays in the heap after its thread is killed.
//
// Each case runs in a child process (this program started again with
// --child=NAME), so that a hang or a crash is reported as a failure with the
// child's output instead of stopping the run. The children load the built
// DLL at run time; faults are raised only on threads started after the load.
//
// Multi-threaded 32-bit programs crash under qemu's user-mode emulator even
// without the library, so where the 32-bit flavour runs under it, the cases
// that need threads side by side are skipped and the output says so.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/threads.h"
#include "tervane.h"

namespace tervane::test {
namespace {

// --- What a child reports, and how ---------------------------------------

constexpr int kChildPassed = 0;
constexpr int kChildFailed = 1;

constexpr char kQemuCannotShow[] =
    "qemu cannot show this: multi-threaded 32-bit programs crash under this emulator even "
    "without the library (run it on win64, or on win32 where the machine runs 32-bit code)";

// The last line of a child that passed: a child that dies silently may still
// leave exit code 0.
constexpr char kPassedLine[] = "child passed";

// How long a call or a thread is given before it counts as hung.
constexpr DWORD kPatienceMs = 10000;

// Straight to the standard output handle: nothing buffered is lost when the
// child dies, and it works where the C runtime should not be called.
void SayList(const char* format, va_list arguments) {
  char line[512];
  const int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
  if (length <= 0) return;
  std::size_t size = static_cast<std::size_t>(length) < sizeof line - 2
                         ? static_cast<std::size_t>(length)
                         : sizeof line - 2;
  line[size++] = '\n';
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(size), &written, nullptr);
}

__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  SayList(format, arguments);
  va_end(arguments);
}

int g_failures = 0;

// A check in a child: when it fails, the child says what went wrong.
__attribute__((format(printf, 2, 3))) void Expect(bool holds, const char* format, ...) {
  if (holds) return;
  ++g_failures;
  char line[512] = "FAIL: ";
  std::strncat(line, format, sizeof line - 7);
  va_list arguments;
  va_start(arguments, format);
  SayList(line, arguments);
  va_end(arguments);
}

// The thread's information block, read through its self pointer (GCC 12
// misreads the header's NtCurrentTeb as an out-of-bounds access).
NT_TIB* ThreadInformation() {
  NT_TIB* information;
#if defined(__x86_64__)
  asm volatile("movq %%gs:0x30, %0" : "=r"(information));
#else
  asm volatile("movl %%fs:0x18, %0" : "=r"(information));
#endif
  return information;
}

// --- The library, loaded at run time -------------------------------------

using HexDigest = int(TERVANE_CALL*)(const void*, char*, uint32_t);
using RawDigest = int(TERVANE_CALL*)(const void*, unsigned char*, uint32_t);
using Encrypt = int(TERVANE_CALL*)(unsigned char*, uint32_t, uint32_t, unsigned char*, const char*,
                                   uint32_t);
using Decrypt = int(TERVANE_CALL*)(unsigned char*, uint32_t, uint32_t, const unsigned char*,
                                   const char*, uint32_t);

struct Api {
  HMODULE module = nullptr;
  HexDigest md5digest = nullptr;
  RawDigest md5hash = nullptr;
  RawDigest sha512hash = nullptr;
  Encrypt encrypt = nullptr;
  Decrypt decrypt = nullptr;
};

Api g_api;

template <typename Function>
Function Symbol(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool Bind(HMODULE module, Api* api) {
  api->module = module;
  if (module == nullptr) return false;
  api->md5digest = Symbol<HexDigest>(module, "md5digest");
  api->md5hash = Symbol<RawDigest>(module, "md5hash");
  api->sha512hash = Symbol<RawDigest>(module, "sha512hash");
  api->encrypt = Symbol<Encrypt>(module, "encrypt");
  api->decrypt = Symbol<Decrypt>(module, "decrypt");
  return api->md5digest && api->md5hash && api->sha512hash && api->encrypt && api->decrypt;
}

bool LoadTheLibrary() {
  const bool bound = Bind(LoadLibraryA(BuiltLibraryPath().c_str()), &g_api);
  if (!bound) Say("FAIL: %s did not load", BuiltLibraryPath().c_str());
  return bound;
}

std::string SiblingPath(const char* file) {
  const std::string library = BuiltLibraryPath();
  return library.substr(0, library.find_last_of("\\/") + 1) + file;
}

// The key text is its own first 32 bytes (the NUL included) as an AES-256 key.
constexpr char kKey[] = "a key of 32 characters, exactly";
constexpr uint8_t kSha512Abc[64] = {
    0xdd, 0xaf, 0x35, 0xa1, 0x93, 0x61, 0x7a, 0xba, 0xcc, 0x41, 0x73, 0x49, 0xae, 0x20, 0x41, 0x31,
    0x12, 0xe6, 0xfa, 0x4e, 0x89, 0xa9, 0x7e, 0xa2, 0x0a, 0x9e, 0xee, 0xe6, 0x4b, 0x55, 0xd3, 0x9a,
    0x21, 0x92, 0x99, 0x2a, 0x27, 0x4f, 0xc1, 0xa8, 0x36, 0xba, 0x3c, 0x23, 0xa3, 0xfe, 0xeb, 0xbd,
    0x45, 0x4d, 0x44, 0x23, 0x64, 0x3c, 0xe8, 0x0e, 0x2a, 0x9a, 0xc9, 0x4f, 0xa5, 0x4c, 0xa4, 0x9f};

// A page no access reaches: the "bad pointer" of every faulting call here.
const char* BadPointer() {
  static void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  return static_cast<const char*>(page);
}

bool g_emulated = false;

// An access violation, which the emulator delivers as an illegal instruction.
bool IsAccessFault(DWORD code) {
  return code == EXCEPTION_ACCESS_VIOLATION ||
         (g_emulated && code == EXCEPTION_ILLEGAL_INSTRUCTION);
}

// sha512hash, then an encrypt/decrypt round trip: 0 when all came out right.
DWORD CallsWork() {
  unsigned char digest[64] = {};
  if (g_api.sha512hash("abc", digest, 3) != 1) return 1;
  if (std::memcmp(digest, kSha512Abc, sizeof digest) != 0) return 2;
  unsigned char data[64];
  unsigned char plain[64];
  for (int i = 0; i < 64; ++i) plain[i] = data[i] = static_cast<unsigned char>(i * 7 + 1);
  unsigned char iv[16];
  if (g_api.encrypt(data, 4, 8, iv, kKey, sizeof data) != 1) return 3;
  if (g_api.decrypt(data, 4, 8, iv, kKey, sizeof data) != 1) return 4;
  return std::memcmp(data, plain, sizeof data) == 0 ? 0 : 5;
}

volatile LONG g_workThreadRan = 0;

DWORD WINAPI CallsWorkThread(LPVOID) {
  InterlockedExchange(&g_workThreadRan, 1);
  return CallsWork();
}

// What a child says when a thread it created never ran: Wine's failure
// after threads were killed, not the library's (see
// ThreadsKilledWhileCallingHoldNothing).
constexpr const char kThreadNeverRan[] = "a new thread never ran";
constexpr const char kCallsDidNotFinish[] = "another thread's sha512hash/encrypt did not finish";

// Whether another thread's sha512hash and cipher calls finish, and right.
bool OtherThreadsCallsFinish(const char* when) {
  InterlockedExchange(&g_workThreadRan, 0);
  HANDLE thread = CreateThread(nullptr, 0, &CallsWorkThread, nullptr, 0, nullptr);
  if (thread == nullptr) {
    Say("FAIL: no thread could start %s", when);
    ++g_failures;
    return false;
  }
  const bool finished = WaitForSingleObject(thread, kPatienceMs) == WAIT_OBJECT_0;
  DWORD code = 99;
  if (finished) GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  if (!finished && g_workThreadRan == 0) {
    Say("FAIL: %s: %s within %lu s", when, kThreadNeverRan, kPatienceMs / 1000);
    ++g_failures;
    return false;
  }
  Expect(finished, "%s: %s within %lu s", when, kCallsDidNotFinish, kPatienceMs / 1000);
  Expect(!finished || code == 0, "%s: another thread's calls went wrong (step %lu)", when, code);
  return finished && code == 0;
}

// Runs body on a new thread and waits for it; false if it did not end.
bool RunThread(LPTHREAD_START_ROUTINE body, void* argument, DWORD* exitCode, SIZE_T stackSize = 0) {
  HANDLE thread = CreateThread(nullptr, stackSize, body, argument,
                               stackSize != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (thread == nullptr) return false;
  const bool ended = WaitForSingleObject(thread, kPatienceMs) == WAIT_OBJECT_0;
  if (ended && exitCode != nullptr) GetExitCodeThread(thread, exitCode);
  CloseHandle(thread);
  return ended;
}

// The child's end. After a failure, threads may be stuck in the library, and
// the process ends at once; otherwise it exits normally, detach and all.
int ChildResult() {
  if (g_failures == 0) {
    Say("%s", kPassedLine);
    return kChildPassed;
  }
  Say("%d failure(s)", g_failures);
  TerminateProcess(GetCurrentProcess(), kChildFailed);
  return kChildFailed;
}

// --- The host leaves a faulting call by a jump ---------------------------

void* g_jump[5];
void* g_jumpExceptionList = nullptr;
volatile DWORD g_jumpThread = 0;

[[noreturn]] void JumpBack() {
  ThreadInformation()->ExceptionList =
      static_cast<struct _EXCEPTION_REGISTRATION_RECORD*>(g_jumpExceptionList);
  __builtin_longjmp(g_jump, 1);
}

// Resumes the thread at target as if the faulting instruction had called it.
void Redirect(CONTEXT* context, void (*target)()) {
#if defined(__x86_64__)
  context->Rsp = ((context->Rsp - 128) & ~static_cast<DWORD64>(15)) - 8;
  context->Rip = reinterpret_cast<DWORD64>(target);
#else
  context->Esp = ((context->Esp - 128) & ~static_cast<DWORD>(15)) - 4;
  context->Eip = reinterpret_cast<DWORD>(target);
#endif
}

LONG CALLBACK JumpOutHandler(EXCEPTION_POINTERS* pointers) {
  if (GetCurrentThreadId() != g_jumpThread) return EXCEPTION_CONTINUE_SEARCH;
  if (!IsAccessFault(pointers->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  g_jumpThread = 0;
  Redirect(pointers->ContextRecord, &JumpBack);
  return EXCEPTION_CONTINUE_EXECUTION;
}

unsigned char g_data[64];
unsigned char g_iv[16];

__attribute__((noinline)) int EncryptWithBadKey() {
  return g_api.encrypt(g_data, 4, 8, g_iv, BadPointer(), sizeof g_data);
}

// encrypt made from depth bytes further down the stack than the call before.
__attribute__((noinline)) int EncryptFromDeeper(std::size_t depth, DWORD* status) {
  volatile char* pad = static_cast<volatile char*>(__builtin_alloca(depth));
  pad[0] = 1;
  pad[depth - 1] = 1;
  SetLastError(0);
  const int result = g_api.encrypt(g_data, 4, 8, g_iv, kKey, sizeof g_data);
  *status = GetLastError();
  asm volatile("" : : "r"(pad) : "memory");
  return result;
}

struct JumpCase {
  std::size_t depth;
  bool holdOn;  // stays alive, as a host thread would, while others call
  HANDLE done;
  HANDLE release;
  volatile bool left;
  volatile int result;
  volatile DWORD status;
};
JumpCase* volatile g_jumpCase = nullptr;

DWORD WINAPI JumpOutThread(LPVOID) {
  g_jumpExceptionList = ThreadInformation()->ExceptionList;
  g_jumpCase->left = false;
  if (__builtin_setjmp(g_jump) == 0) {
    g_jumpThread = GetCurrentThreadId();
    EncryptWithBadKey();
  } else {
    g_jumpCase->left = true;
  }
  g_jumpThread = 0;
  DWORD status = 0;
  g_jumpCase->result = EncryptFromDeeper(g_jumpCase->depth, &status);
  g_jumpCase->status = status;
  SetEvent(g_jumpCase->done);
  if (g_jumpCase->holdOn) WaitForSingleObject(g_jumpCase->release, INFINITE);
  return 0;
}

// One thread leaves a faulting encrypt by the host's jump, then calls from
// depth bytes deeper; false if it did not get that far.
bool JumpOutThenCallFromDeeper(JumpCase* c) {
  c->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  c->release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_jumpCase = c;
  HANDLE thread = CreateThread(nullptr, 0, &JumpOutThread, nullptr, 0, nullptr);
  const unsigned depth = static_cast<unsigned>(c->depth);
  const bool done = WaitForSingleObject(c->done, kPatienceMs) == WAIT_OBJECT_0;
  Expect(done, "%u bytes deeper: the thread did not get through its two calls", depth);
  if (!done) return false;
  Expect(c->left, "the faulting encrypt returned instead of reaching the host's handler");
  Expect(c->result == 1 && c->status == 0,
         "%u bytes deeper: the next encrypt returned %d, status %08lx (wanted 1, 0)", depth,
         c->result, c->status);
  Say("%u bytes deeper: the next encrypt returned %d, status %08lx", depth, c->result, c->status);
  if (c->holdOn) {
    // The thread that left the call is alive and idle meanwhile.
    char when[96];
    std::snprintf(when, sizeof when, "after a jump-out and a call %u bytes deeper", depth);
    OtherThreadsCallsFinish(when);
    SetEvent(c->release);
  }
  if (g_failures == 0) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(c->done);
    CloseHandle(c->release);
  }
  return true;
}

int JumpOutThenDeeperCall() {
  if (!LoadTheLibrary()) return kChildFailed;
  PVOID handler = AddVectoredExceptionHandler(1, &JumpOutHandler);
  // First each depth on a thread that ends after its second call; then one
  // that lives on while another thread calls.
  bool going = true;
  for (const std::size_t depth : {std::size_t{16}, std::size_t{4096}, std::size_t{65536}}) {
    JumpCase c{depth, false, nullptr, nullptr, false, -1, 0};
    going = going && JumpOutThenCallFromDeeper(&c);
  }
  if (going && ThreadsCanOverlap()) {
    JumpCase c{4096, true, nullptr, nullptr, false, -1, 0};
    JumpOutThenCallFromDeeper(&c);
  } else if (going) {
    Say("other threads' calls while the thread that jumped out lives on: %s", kQemuCannotShow);
  }
  RemoveVectoredExceptionHandler(handler);
  return ChildResult();
}

// --- Load, call, unload; the process's TLS slots -------------------------

std::vector<DWORD> TakeTlsSlots(std::size_t most) {
  std::vector<DWORD> slots;
  slots.reserve(1100);
  DWORD slot;
  while (slots.size() < most && (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES) slots.push_back(slot);
  return slots;
}

int FreeTlsSlots() {
  const std::vector<DWORD> slots = TakeTlsSlots(SIZE_MAX);
  for (DWORD slot : slots) TlsFree(slot);
  return static_cast<int>(slots.size());
}

// TERVANE_LOAD_CYCLES sets the count (5000 for the long run); by default
// 200, and 100 under the emulator, where a load takes about 50 ms.
int Cycles() {
  const char* text = std::getenv("TERVANE_LOAD_CYCLES");
  if (text != nullptr && std::atoi(text) > 0) return std::atoi(text);
  return g_emulated ? 100 : 200;
}

// One life of the library: every per-thread path it has touched once.
bool LoadCallUnload() {
  Api api;
  if (!Bind(LoadLibraryA(BuiltLibraryPath().c_str()), &api)) return false;
  char text[33];
  unsigned char digest[64];
  unsigned char data[32] = {};
  unsigned char iv[16];
  const bool worked = api.md5digest("abc", text, 3) == 1 && api.sha512hash("abc", digest, 3) == 1 &&
                      std::memcmp(digest, kSha512Abc, sizeof digest) == 0 &&
                      api.encrypt(data, 4, 8, iv, kKey, sizeof data) == 1 &&
                      api.decrypt(data, 4, 8, iv, kKey, sizeof data) == 1;
  return FreeLibrary(api.module) && worked;
}

int LoadUnloadKeepsTlsSlots() {
  // One life first, so that what the system loads once is not counted.
  Expect(LoadCallUnload(), "the first load, call and unload failed");
  // The slots beyond a few dozen are held by the host: a loss of one slot a
  // cycle then ends the supply within the run instead of after ~1,085.
  const int total = FreeTlsSlots();
  std::vector<DWORD> held = TakeTlsSlots(total > 48 ? static_cast<std::size_t>(total - 48) : 0);
  const int before = FreeTlsSlots();
  const int cycles = Cycles();
  Say("%d free TLS slots (of %d free in the process); %d cycles", before, total, cycles);
  int shrankAt = -1;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    if (!LoadCallUnload()) {
      Expect(false, "cycle %d: load, call or unload failed", cycle);
      break;
    }
    if (cycle % 25 == 0 || cycle == cycles) {
      const int now = FreeTlsSlots();
      if (now < before && shrankAt < 0) {
        shrankAt = cycle;
        Say("after %d cycles: %d free TLS slots (%d at the start)", cycle, now, before);
      }
      if (cycle % 1000 == 0) Say("%d cycles done", cycle);
    }
  }
  const int after = FreeTlsSlots();
  Expect(after >= before, "free TLS slots went from %d to %d over %d cycles", before, after,
         cycles);
  for (DWORD slot : held) TlsFree(slot);
  Say("%d free TLS slots after %d cycles", after, cycles);
  return ChildResult();
}

// --- The host's own fault inside the C runtime, while it handles one of the
// call's ------------------------------------------------------------------

CRITICAL_SECTION g_hostLock;
volatile DWORD g_hostThread = 0;
volatile bool g_inHostHandler = false;
volatile bool g_probing = false;
volatile int g_hostRecoveries = 0;
volatile bool g_hostRecovered = false;
volatile bool g_hostHandlerFinished = false;
void* g_probeJump[5];
void* g_probeExceptionList = nullptr;
using StrLen = std::size_t(__cdecl*)(const char*);
StrLen g_runtimeStrlen = nullptr;

[[noreturn]] void ProbeJumpBack() {
  ThreadInformation()->ExceptionList =
      static_cast<struct _EXCEPTION_REGISTRATION_RECORD*>(g_probeExceptionList);
  __builtin_longjmp(g_probeJump, 1);
}

// The host's handler, ahead of the library's: under its lock it looks at a
// pointer of its own with the runtime's strlen, which faults; its recovery
// handler (below) brings it back here.
LONG CALLBACK HostHandlerThatProbes(EXCEPTION_POINTERS* pointers) {
  if (GetCurrentThreadId() != g_hostThread || g_inHostHandler) return EXCEPTION_CONTINUE_SEARCH;
  if (!IsAccessFault(pointers->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  g_inHostHandler = true;
  EnterCriticalSection(&g_hostLock);
  g_probeExceptionList = ThreadInformation()->ExceptionList;
  if (__builtin_setjmp(g_probeJump) == 0) {
    g_probing = true;
    volatile std::size_t length = g_runtimeStrlen(BadPointer());
    (void)length;
  } else {
    g_hostRecovered = true;
  }
  g_probing = false;
  LeaveCriticalSection(&g_hostLock);
  g_hostHandlerFinished = true;
  g_inHostHandler = false;
  // The call's own fault goes on to the library.
  return EXCEPTION_CONTINUE_SEARCH;
}

// The host's recovery for its probe, the last handler in the chain (after
// the library's): a fault is the library's only when its own code faulted.
LONG CALLBACK HostRecovery(EXCEPTION_POINTERS* pointers) {
  if (GetCurrentThreadId() != g_hostThread || !g_probing) return EXCEPTION_CONTINUE_SEARCH;
  if (!IsAccessFault(pointers->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  ++g_hostRecoveries;
  Redirect(pointers->ContextRecord, &ProbeJumpBack);
  return EXCEPTION_CONTINUE_EXECUTION;
}

struct CallOutcome {
  int result;
  DWORD status;
};

DWORD WINAPI DecryptWithBadKeyThread(LPVOID argument) {
  auto* outcome = static_cast<CallOutcome*>(argument);
  g_hostThread = GetCurrentThreadId();
  unsigned char data[32] = {};
  unsigned char iv[16] = {};
  SetLastError(0);
  outcome->result = g_api.decrypt(data, 4, 8, iv, BadPointer(), sizeof data);
  outcome->status = GetLastError();
  g_hostThread = 0;
  return 0;
}

int HostFaultInTheRuntimeGoesToTheHost() {
  if (!LoadTheLibrary()) return kChildFailed;
  InitializeCriticalSection(&g_hostLock);
  g_runtimeStrlen = Symbol<StrLen>(GetModuleHandleA("msvcrt.dll"), "strlen");
  Expect(g_runtimeStrlen != nullptr, "no strlen in msvcrt.dll");
  if (g_runtimeStrlen == nullptr) return ChildResult();
  // Added after the load: the probing handler first, the recovery last.
  PVOID first = AddVectoredExceptionHandler(1, &HostHandlerThatProbes);
  PVOID last = AddVectoredExceptionHandler(0, &HostRecovery);
  CallOutcome outcome{-1, 0};
  const bool ended = RunThread(&DecryptWithBadKeyThread, &outcome, nullptr);
  Expect(ended, "the faulting decrypt's thread did not end");
  Expect(g_hostRecoveries == 1 && g_hostRecovered,
         "the host's recovery for its own strlen fault ran %d times (wanted once)",
         g_hostRecoveries);
  Expect(g_hostHandlerFinished, "the host's handler never got past its own fault");
  Expect(g_hostLock.OwningThread == nullptr && g_hostLock.RecursionCount == 0,
         "the host's critical section is still held (recursion %ld)",
         static_cast<long>(g_hostLock.RecursionCount));
  Expect(outcome.result == 0 && outcome.status == ERR_EXCEPTION,
         "the faulting decrypt returned %d, status %08lx (wanted 0, %08x)", outcome.result,
         outcome.status, ERR_EXCEPTION);
  Say("host recoveries %d, handler finished %d, decrypt %d status %08lx", g_hostRecoveries,
      g_hostHandlerFinished ? 1 : 0, outcome.result, outcome.status);
  RemoveVectoredExceptionHandler(first);
  RemoveVectoredExceptionHandler(last);
  if (ended) Expect(RunThread(&CallsWorkThread, nullptr, nullptr), "later calls hung");
  return ChildResult();
}

// --- What the host's handlers see of a contained fault -------------------

constexpr DWORD kGccCxxException = 0x20474343;  // a C++ throw raised as SEH (x64 mingw)
volatile DWORD g_watchedThread = 0;
volatile DWORD g_seenCodes[16];
volatile LONG g_seenCount = 0;
volatile int g_nestedResults[16];
volatile DWORD g_nestedStatus[16];
volatile bool g_nestedDigestRight[16];

// Counts every exception it sees on the watched thread, and calls the
// library from inside at each one.
LONG CALLBACK HostHandlerThatCallsIn(EXCEPTION_POINTERS* pointers) {
  if (GetCurrentThreadId() != g_watchedThread) return EXCEPTION_CONTINUE_SEARCH;
  const LONG index = g_seenCount;
  if (index >= 16) return EXCEPTION_CONTINUE_SEARCH;
  g_seenCount = index + 1;
  g_seenCodes[index] = pointers->ExceptionRecord->ExceptionCode;
  const DWORD status = GetLastError();
  unsigned char digest[64] = {};
  g_nestedResults[index] = g_api.sha512hash("abc", digest, 3);
  g_nestedStatus[index] = GetLastError();
  g_nestedDigestRight[index] = std::memcmp(digest, kSha512Abc, sizeof digest) == 0;
  SetLastError(status);
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI WatchedFaultingDecrypt(LPVOID argument) {
  auto* outcome = static_cast<CallOutcome*>(argument);
  unsigned char data[32] = {};
  unsigned char iv[16] = {};
  SetLastError(0);
  g_watchedThread = GetCurrentThreadId();
  outcome->result = g_api.decrypt(data, 4, 8, iv, BadPointer(), sizeof data);
  g_watchedThread = 0;
  outcome->status = GetLastError();
  return CallsWork();
}

int NoLibraryExceptionReachesHostHandlers() {
  if (!LoadTheLibrary()) return kChildFailed;
  PVOID handler = AddVectoredExceptionHandler(1, &HostHandlerThatCallsIn);
  CallOutcome outcome{-1, 0};
  DWORD after = 99;
  Expect(RunThread(&WatchedFaultingDecrypt, &outcome, &after),
         "the faulting decrypt's thread did not end");
  RemoveVectoredExceptionHandler(handler);
  int cxx = 0;
  for (LONG i = 0; i < g_seenCount; ++i) {
    Say("host handler saw %08lx; its sha512hash from inside returned %d, status %08lx",
        g_seenCodes[i], g_nestedResults[i], g_nestedStatus[i]);
    if (g_seenCodes[i] == kGccCxxException) ++cxx;
    // Either run safely or refused, never a wrong digest.
    const bool ran = g_nestedResults[i] == 1 && g_nestedStatus[i] == 0 && g_nestedDigestRight[i];
    const bool refused = g_nestedResults[i] == 0 && g_nestedStatus[i] == ERR_CALL_REENTERED;
    Expect(ran || refused,
           "the call from inside the host's handler returned %d, status "
           "%08lx, digest %s",
           g_nestedResults[i], g_nestedStatus[i], g_nestedDigestRight[i] ? "right" : "wrong");
  }
  Expect(cxx == 0,
         "the host's handler saw %d exception(s) %08lx (the library's own C++ "
         "throw) during a contained fault",
         cxx, kGccCxxException);
  Expect(g_seenCount >= 1 && IsAccessFault(g_seenCodes[0]),
         "the host's handler did not see the call's fault first");
  Expect(outcome.result == 0 && outcome.status == ERR_EXCEPTION,
         "the interrupted decrypt returned %d, status %08lx (wanted 0, %08x)", outcome.result,
         outcome.status, ERR_EXCEPTION);
  Expect(after == 0, "the same thread's calls afterwards went wrong (step %lu)", after);
  return ChildResult();
}

// --- A contained fault with little stack left ----------------------------

// The lowest byte of the thread's stack that it can use: above the no-access
// and guard pages at the bottom of the reservation.
const uint8_t* UsableStackBottom() {
  volatile char here = 0;
  MEMORY_BASIC_INFORMATION region;
  VirtualQuery(const_cast<char*>(&here), &region, sizeof region);
  const auto* at = static_cast<const uint8_t*>(region.AllocationBase);
  while (at < reinterpret_cast<const uint8_t*>(const_cast<char*>(&here))) {
    VirtualQuery(at, &region, sizeof region);
    if (region.State == MEM_COMMIT && (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0) break;
    at = static_cast<const uint8_t*>(region.BaseAddress) + region.RegionSize;
  }
  return at;
}

struct StackCase {
  std::size_t left;
  const uint8_t* bottom;
  std::size_t measured;
  CallOutcome outcome;
};

__attribute__((noinline)) int DecryptWithBadKeyHere(StackCase* c) {
  volatile char here = 0;
  c->measured = static_cast<std::size_t>(
      reinterpret_cast<const uint8_t*>(const_cast<char*>(&here)) - c->bottom);
  unsigned char iv[16] = {};
  SetLastError(0);
  const int result = g_api.decrypt(g_data, 4, 8, iv, BadPointer(), sizeof g_data);
  c->outcome.status = GetLastError();
  return result;
}

__attribute__((noinline)) int DecryptWithStackLeft(StackCase* c) {
  volatile char here = 0;
  const auto* sp = reinterpret_cast<const uint8_t*>(const_cast<char*>(&here));
  // What this frame and the next take besides: a little.
  const std::size_t room = static_cast<std::size_t>(sp - c->bottom);
  const std::size_t consume = room > c->left + 256 ? room - c->left - 256 : 0;
  volatile char* pad = static_cast<volatile char*>(__builtin_alloca(consume + 16));
  pad[0] = 1;
  const int result = DecryptWithBadKeyHere(c);
  asm volatile("" : : "r"(pad) : "memory");
  return result;
}

DWORD WINAPI SmallStackThread(LPVOID argument) {
  auto* c = static_cast<StackCase*>(argument);
  c->bottom = UsableStackBottom();
  c->outcome.result = DecryptWithStackLeft(c);
  return 7;
}

int ContainedFaultWithLittleStackLeft() {
  if (!LoadTheLibrary()) return kChildFailed;
  for (const std::size_t left : {std::size_t{16384}, std::size_t{8192}}) {
    StackCase c{left, nullptr, 0, {-1, 0}};
    Say("decrypt with a bad key, %u KiB of stack left: starting",
        static_cast<unsigned>(left / 1024));
    DWORD code = 0;
    const bool ended = RunThread(&SmallStackThread, &c, &code, 64 * 1024);
    Expect(ended, "%u KiB left: the thread did not end", static_cast<unsigned>(left / 1024));
    Expect(!ended || code == 7, "%u KiB left: the thread ended (code %08lx) inside decrypt",
           static_cast<unsigned>(left / 1024), code);
    Expect(code != 7 || (c.outcome.result == 0 && c.outcome.status == ERR_EXCEPTION),
           "%u KiB left: decrypt returned %d, status %08lx (wanted 0, %08x)",
           static_cast<unsigned>(left / 1024), c.outcome.result, c.outcome.status, ERR_EXCEPTION);
    Say("%u bytes of stack left at the call: decrypt %d, status %08lx, thread code %lu",
        static_cast<unsigned>(c.measured), c.outcome.result, c.outcome.status, code);
    if (!ended) break;
  }
  return ChildResult();
}

// --- One guard page, many threads ----------------------------------------

// A quarter of the threads read a key text from the page (encrypt reads it
// without a probe, so its fault takes the guard off until the library puts
// it back); the others hash the page (md5hash) or write a digest into it
// (md5digest), whose probes must not be fooled by a guard another thread's
// fault has just taken off.
constexpr int kGuardThreads = 64;
constexpr int kGuardCallsEach = 32;

struct GuardRun {
  uint8_t* page;
  HANDLE start;
  volatile LONG keysReturned1;
  volatile LONG readsReturned1;
  volatile LONG writesReturned1;
  volatile LONG otherStatus;
  volatile DWORD lastOtherStatus;
};
GuardRun g_guard;

bool IsRefusal(DWORD status) {
  return status == ERR_SOURCE_UNREADABLE || status == ERR_TARGET_UNWRITABLE ||
         status == ERR_EXCEPTION;
}

DWORD WINAPI GuardPageThread(LPVOID argument) {
  const int role = static_cast<int>(reinterpret_cast<uintptr_t>(argument) % 4);
  WaitForSingleObject(g_guard.start, INFINITE);
  for (int i = 0; i < kGuardCallsEach; ++i) {
    SetLastError(0);
    int result;
    volatile LONG* returned1;
    if (role == 0) {
      unsigned char data[16] = {};
      unsigned char iv[16];
      result =
          g_api.encrypt(data, 4, 4, iv, reinterpret_cast<const char*>(g_guard.page), sizeof data);
      returned1 = &g_guard.keysReturned1;
    } else if (role == 3) {
      result = g_api.md5digest("abc", reinterpret_cast<char*>(g_guard.page), 3);
      returned1 = &g_guard.writesReturned1;
    } else {
      unsigned char digest[16];
      result = g_api.md5hash(g_guard.page, digest, 64);
      returned1 = &g_guard.readsReturned1;
    }
    const DWORD status = GetLastError();
    if (result == 1) InterlockedIncrement(returned1);
    if (result != 1 && !IsRefusal(status)) {
      InterlockedIncrement(&g_guard.otherStatus);
      g_guard.lastOtherStatus = status;
    }
  }
  return 0;
}

bool IsGuarded(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  return VirtualQuery(address, &region, sizeof region) != 0 && (region.Protect & PAGE_GUARD) != 0;
}

int GuardPageSharedByManyThreads() {
  if (!LoadTheLibrary()) return kChildFailed;
  g_guard.page =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  // A 16-character key text, should a read get through.
  std::memset(g_guard.page, 'k', 4096);
  g_guard.page[16] = 0;
  DWORD previous;
  VirtualProtect(g_guard.page, 4096, PAGE_READWRITE | PAGE_GUARD, &previous);
  g_guard.start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const int perRole = kGuardThreads / 4 * kGuardCallsEach;
  for (int round = 0; round < 4 && g_failures == 0; ++round) {
    g_guard.keysReturned1 = g_guard.readsReturned1 = g_guard.writesReturned1 = 0;
    g_guard.otherStatus = 0;
    HANDLE threads[kGuardThreads];
    for (int i = 0; i < kGuardThreads; ++i) {
      threads[i] = CreateThread(nullptr, 0, &GuardPageThread,
                                reinterpret_cast<void*>(static_cast<uintptr_t>(i)), 0, nullptr);
    }
    SetEvent(g_guard.start);
    const bool ended = WaitForMultipleObjects(kGuardThreads, threads, TRUE, 3 * kPatienceMs) <
                       WAIT_OBJECT_0 + kGuardThreads;
    for (HANDLE thread : threads) CloseHandle(thread);
    ResetEvent(g_guard.start);
    Expect(ended, "round %d: calls on the guard page did not finish", round);
    if (!ended) break;
    Expect(g_guard.readsReturned1 == 0,
           "round %d: md5hash read from the guard page and returned 1 in %ld of %d calls", round,
           g_guard.readsReturned1, 2 * perRole);
    Expect(g_guard.writesReturned1 == 0,
           "round %d: md5digest wrote into the guard page and returned 1 in %ld of %d calls", round,
           g_guard.writesReturned1, perRole);
    Expect(g_guard.keysReturned1 == 0,
           "round %d: encrypt took its key from the guard page and returned 1 in %ld of %d "
           "calls",
           round, g_guard.keysReturned1, perRole);
    Expect(g_guard.otherStatus == 0, "round %d: %ld refusals with another status (%08lx)", round,
           g_guard.otherStatus, g_guard.lastOtherStatus);
    Expect(IsGuarded(g_guard.page), "round %d: the page lost its guard", round);
    Say("round %d: %d threads x %d calls: %ld hashes of, %ld digests into and %ld keys from the "
        "guard page returned 1; guard %s",
        round, kGuardThreads, kGuardCallsEach, g_guard.readsReturned1, g_guard.writesReturned1,
        g_guard.keysReturned1, IsGuarded(g_guard.page) ? "on" : "off");
  }
  return ChildResult();
}

// --- Threads killed inside or around calls -------------------------------

volatile LONG g_callersReady = 0;

// Calls of 256 KiB each: a thread killed among them is almost always in the
// library's own computing. (Killed inside a system call, a Wine thread may
// leave the process unable to start threads, library or not: 64-byte calls
// did that in about one run in five.)
constexpr uint32_t kCallerBytes = 256 << 10;

DWORD WINAPI CallForever(LPVOID argument) {
  auto* data = static_cast<unsigned char*>(argument);
  unsigned char digest[64];
  unsigned char iv[16];
  g_api.sha512hash(data, digest, kCallerBytes);
  g_api.encrypt(data, 4, 8, iv, kKey, kCallerBytes);
  InterlockedIncrement(&g_callersReady);
  for (;;) {
    g_api.sha512hash(data, digest, kCallerBytes);
    g_api.encrypt(data, 4, 8, iv, kKey, kCallerBytes);
  }
}

// Starts count threads that call sha512hash and encrypt without end, each on
// a buffer of its own, and waits until every one has made its first calls.
std::vector<HANDLE> StartCallers(int count) {
  g_callersReady = 0;
  auto* buffers = static_cast<unsigned char*>(VirtualAlloc(
      nullptr, std::size_t{kCallerBytes} * count, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  std::vector<HANDLE> threads;
  for (int i = 0; i < count && buffers != nullptr; ++i) {
    HANDLE thread =
        CreateThread(nullptr, 0, &CallForever, buffers + std::size_t{kCallerBytes} * i, 0, nullptr);
    if (thread != nullptr) threads.push_back(thread);
  }
  const DWORD deadline = GetTickCount() + kPatienceMs;
  while (g_callersReady < count) {
    if (static_cast<LONG>(deadline - GetTickCount()) <= 0) break;
    Sleep(1);
  }
  return threads;
}

int ThreadsKilledWhileCalling() {
  if (!LoadTheLibrary()) return kChildFailed;
  for (int round = 0; round < 6 && g_failures == 0; ++round) {
    std::vector<HANDLE> callers = StartCallers(12);
    Expect(g_callersReady == 12, "round %d: only %ld of 12 callers got through a call", round,
           g_callersReady);
    Sleep(5 + 7 * round);
    for (HANDLE thread : callers) TerminateThread(thread, 9);
    const bool ended = WaitForMultipleObjects(static_cast<DWORD>(callers.size()), callers.data(),
                                              TRUE, kPatienceMs) < WAIT_OBJECT_0 + callers.size();
    for (HANDLE thread : callers) CloseHandle(thread);
    Expect(ended, "round %d: killed threads did not end", round);
    if (!ended) break;
    char when[64];
    std::snprintf(when, sizeof when, "round %d, after 12 callers were killed", round);
    OtherThreadsCallsFinish(when);
  }
  if (g_failures == 0) Say("6 rounds of 12 callers killed: later calls all finished");
  return ChildResult();
}

// The process exits while threads call; a DLL that imports the library calls
// sha512hash from its detach notification (and says what it got).
int ExitWhileThreadsCall() {
  if (!LoadTheLibrary()) return kChildFailed;
  HMODULE caller = LoadLibraryA(SiblingPath("detach_caller.dll").c_str());
  Expect(caller != nullptr, "detach_caller.dll did not load");
  if (caller == nullptr) return ChildResult();
  std::vector<HANDLE> callers = StartCallers(8);
  Expect(g_callersReady == 8, "only %ld of 8 callers got through a call", g_callersReady);
  if (g_failures != 0) return ChildResult();
  Sleep(5 + GetCurrentProcessId() % 13);
  Say("exiting while 8 threads call");
  ExitProcess(kChildPassed);
}

// Encrypts 64 MiB in place, again and again: a thread killed after it has
// started is inside a call but for a moment in a hundred thousand.
struct LongCalls {
  uint8_t* data;
  HANDLE started;
};
constexpr uint32_t kLongCallBytes = 64 << 20;

DWORD WINAPI EncryptWithoutEnd(LPVOID argument) {
  auto* calls = static_cast<LongCalls*>(argument);
  unsigned char iv[16];
  SetEvent(calls->started);
  for (;;) g_api.encrypt(calls->data, 4, 8, iv, kKey, kLongCallBytes);
}

// Kills a thread inside encrypt (which, in that call, has set up kKey as an
// AES-256 key); returns the thread's id, or 0 if there was none to kill.
DWORD KillInsideEncrypt() {
  LongCalls calls{static_cast<uint8_t*>(VirtualAlloc(nullptr, kLongCallBytes,
                                                     MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)),
                  CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  if (calls.data == nullptr) return 0;
  std::memset(calls.data, 0x5A, kLongCallBytes);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &EncryptWithoutEnd, &calls, 0, &id);
  if (thread == nullptr) return 0;
  WaitForSingleObject(calls.started, INFINITE);
  Sleep(60);
  TerminateThread(thread, 9);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(calls.started);
  VirtualFree(calls.data, 0, MEM_RELEASE);
  return id;
}

// A new thread that finds it has the killed thread's id stays (and never
// calls the library); the others end at once, which frees their ids.
volatile DWORD g_killedId = 0;
HANDLE g_heirFound = nullptr;
HANDLE g_heirLetGo = nullptr;

DWORD WINAPI MaybeHeir(LPVOID) {
  if (GetCurrentThreadId() != g_killedId) return 0;
  SetEvent(g_heirFound);
  WaitForSingleObject(g_heirLetGo, INFINITE);
  return 0;
}

int ReusedThreadIdStallsNothing() {
  if (!LoadTheLibrary()) return kChildFailed;
  g_killedId = KillInsideEncrypt();
  Expect(g_killedId != 0, "no thread could be killed inside encrypt");
  if (g_killedId == 0) return ChildResult();
  // Threads are started (and let end) until one gets the killed thread's id.
  // (Starting them suspended and killing them trips Wine up after a few
  // hundred.)
  g_heirFound = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_heirLetGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  int started = 0;
  bool found = false;
  for (; started < 4000 && !found; ++started) {
    HANDLE thread = CreateThread(nullptr, 0, &MaybeHeir, nullptr, 0, nullptr);
    if (thread == nullptr) {
      Sleep(1);
      continue;
    }
    CloseHandle(thread);
    found = WaitForSingleObject(g_heirFound, 0) == WAIT_OBJECT_0;
  }
  found = found || WaitForSingleObject(g_heirFound, 1000) == WAIT_OBJECT_0;
  if (found) {
    Say("thread id %lu, killed inside encrypt, went to a new thread after %d others", g_killedId,
        started);
  } else {
    Say("thread id %lu was not given out again in %d threads: the calls below are checked "
        "without an heir",
        g_killedId, started);
  }
  OtherThreadsCallsFinish("with a killed caller's thread id reused");
  SetEvent(g_heirLetGo);
  return ChildResult();
}

// AES key expansion (128-bit block, 256-bit key): the words the engine
// keeps, as bytes in the order the standard writes them.
constexpr int kScheduleWords = 60;

void ExpandKey256(const uint8_t key[32], uint8_t schedule[4 * kScheduleWords]) {
  uint8_t sbox[256];
  // The S-box from the field's multiplicative inverse and the affine map.
  uint8_t p = 1;
  uint8_t q = 1;
  sbox[0] = 0x63;
  do {
    p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) != 0 ? 0x1B : 0));
    q = static_cast<uint8_t>(q ^ (q << 1));
    q = static_cast<uint8_t>(q ^ (q << 2));
    q = static_cast<uint8_t>(q ^ (q << 4));
    if ((q & 0x80) != 0) q ^= 0x09;
    auto rotl = [](uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); };
    sbox[p] = static_cast<uint8_t>(q ^ rotl(q, 1) ^ rotl(q, 2) ^ rotl(q, 3) ^ rotl(q, 4) ^ 0x63);
  } while (p != 1);
  std::memcpy(schedule, key, 32);
  uint8_t rcon = 1;
  for (int i = 8; i < kScheduleWords; ++i) {
    uint8_t t[4];
    std::memcpy(t, schedule + 4 * (i - 1), 4);
    if (i % 8 == 0) {
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(sbox[t[1]] ^ rcon);
      t[1] = sbox[t[2]];
      t[2] = sbox[t[3]];
      t[3] = sbox[first];
      rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon & 0x80) != 0 ? 0x1B : 0));
    } else if (i % 8 == 4) {
      for (uint8_t& b : t) b = sbox[b];
    }
    for (int k = 0; k < 4; ++k) schedule[4 * i + k] = schedule[4 * (i - 8) + k] ^ t[k];
  }
}

struct KeyHits {
  int count;
  const void* where[8];
};

// Every 8-byte window of the round keys past the key itself, at each 4-byte
// step of the memory given.
void ScanForRoundKeys(const uint8_t* schedule, const uint8_t* begin, std::size_t size,
                      KeyHits* hits) {
  uint64_t windows[kScheduleWords - 9];
  for (int w = 8; w < kScheduleWords - 1; ++w) std::memcpy(&windows[w - 8], schedule + 4 * w, 8);
  const auto* at =
      reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(begin) + 3) & ~uintptr_t{3});
  for (; at + 8 <= begin + size; at += 4) {
    uint64_t value;
    std::memcpy(&value, at, 8);
    for (uint64_t window : windows) {
      if (value == window) {
        if (hits->count < 8) hits->where[hits->count] = at;
        ++hits->count;
        break;
      }
    }
  }
}

// Every block of every heap of the process, in use or free.
KeyHits ScanHeaps(const uint8_t* schedule) {
  KeyHits hits{};
  HANDLE heaps[64];
  const DWORD count = GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & (PROCESS_HEAP_REGION | PROCESS_HEAP_UNCOMMITTED_RANGE)) != 0) continue;
      ScanForRoundKeys(schedule, static_cast<const uint8_t*>(entry.lpData), entry.cbData, &hits);
    }
    HeapUnlock(heaps[i]);
  }
  return hits;
}

int NoKeyInTheHeapAfterKill() {
  if (!LoadTheLibrary()) return kChildFailed;
  const DWORD killed = KillInsideEncrypt();
  Expect(killed != 0, "no thread could be killed inside encrypt");
  if (killed == 0) return ChildResult();
  uint8_t schedule[4 * kScheduleWords];
  ExpandKey256(reinterpret_cast<const uint8_t*>(kKey), schedule);
  const KeyHits hits = ScanHeaps(schedule);
  for (int i = 0; i < hits.count && i < 8; ++i) {
    Say("round-key bytes in the heap at %p", hits.where[i]);
  }
  Expect(hits.count == 0,
         "%d windows of the killed encrypt's round keys are in the process's heaps", hits.count);
  SecureZeroMemory(schedule, sizeof schedule);
  return ChildResult();
}

// --- Calls side by side --------------------------------------------------

// The host's handler holds a thread inside its faulting call until let go.
volatile DWORD g_heldThread = 0;
HANDLE g_held = nullptr;
HANDLE g_letGo = nullptr;

LONG CALLBACK HoldingHandler(EXCEPTION_POINTERS* pointers) {
  if (GetCurrentThreadId() != g_heldThread) return EXCEPTION_CONTINUE_SEARCH;
  if (!IsAccessFault(pointers->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  g_heldThread = 0;
  SetEvent(g_held);
  WaitForSingleObject(g_letGo, 3 * kPatienceMs);
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI HeldEncrypt(LPVOID argument) {
  auto* outcome = static_cast<CallOutcome*>(argument);
  g_heldThread = GetCurrentThreadId();
  SetLastError(0);
  outcome->result = EncryptWithBadKey();
  outcome->status = GetLastError();
  return 0;
}

constexpr int kThroughputCalls = 20000;

DWORD WINAPI Sha512Abc(LPVOID) {
  unsigned char digest[64];
  for (int i = 0; i < kThroughputCalls; ++i) {
    if (g_api.sha512hash("abc", digest, 3) != 1) return 1;
  }
  return std::memcmp(digest, kSha512Abc, sizeof digest) == 0 ? 0 : 2;
}

// Runs threads x kThroughputCalls sha512hash("abc"); calls a second in all,
// or 0 when a thread did not finish or went wrong.
double Sha512Throughput(int threads) {
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER end;
  QueryPerformanceFrequency(&frequency);
  std::vector<HANDLE> handles;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < threads; ++i) {
    handles.push_back(CreateThread(nullptr, 0, &Sha512Abc, nullptr, 0, nullptr));
  }
  bool right = true;
  for (HANDLE thread : handles) {
    DWORD code = 99;
    if (WaitForSingleObject(thread, 3 * kPatienceMs) == WAIT_OBJECT_0) {
      GetExitCodeThread(thread, &code);
    }
    right = right && code == 0;
  }
  QueryPerformanceCounter(&end);
  for (HANDLE thread : handles) CloseHandle(thread);
  const double seconds =
      static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  return right ? threads * kThroughputCalls / seconds : 0;
}

int CallsDoNotWaitForEachOther() {
  if (!LoadTheLibrary()) return kChildFailed;
  // One thread held inside encrypt (at its fault, by the host's handler).
  g_held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_letGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  PVOID handler = AddVectoredExceptionHandler(1, &HoldingHandler);
  CallOutcome outcome{-1, 0};
  HANDLE holder = CreateThread(nullptr, 0, &HeldEncrypt, &outcome, 0, nullptr);
  const bool held = WaitForSingleObject(g_held, kPatienceMs) == WAIT_OBJECT_0;
  Expect(held, "the faulting encrypt never reached the host's handler");
  if (held) OtherThreadsCallsFinish("while another thread is held inside encrypt");
  SetEvent(g_letGo);
  const bool ended = WaitForSingleObject(holder, kPatienceMs) == WAIT_OBJECT_0;
  Expect(ended, "the held encrypt did not end once let go");
  if (!ended) return ChildResult();
  CloseHandle(holder);
  RemoveVectoredExceptionHandler(handler);
  Expect(outcome.result == 0 && outcome.status == ERR_EXCEPTION,
         "the held encrypt returned %d, status %08lx (wanted 0, %08x)", outcome.result,
         outcome.status, ERR_EXCEPTION);

  // Many small calls on one thread and on two: every call completes. The
  // figures are for the reader; speed is the benchmark's to judge.
  const double one = Sha512Throughput(1);
  const double two = Sha512Throughput(2);
  Expect(one > 0, "one thread's %d sha512hash(\"abc\") calls did not all finish right",
         kThroughputCalls);
  Expect(two > 0, "two threads' %d sha512hash(\"abc\") calls each did not all finish right",
         kThroughputCalls);
  Say("sha512hash(\"abc\"): %.0f calls/s on one thread, %.0f on two (%.2fx)", one, two,
      one > 0 ? two / one : 0.0);
  return ChildResult();
}

// --- The children --------------------------------------------------------

struct Scenario {
  const char* name;
  int (*run)();
};

constexpr Scenario kScenarios[] = {
    {"jump-out-deeper", &JumpOutThenDeeperCall},
    {"tls-cycles", &LoadUnloadKeepsTlsSlots},
    {"host-runtime-fault", &HostFaultInTheRuntimeGoesToTheHost},
    {"host-handlers-see", &NoLibraryExceptionReachesHostHandlers},
    {"little-stack", &ContainedFaultWithLittleStackLeft},
    {"shared-guard-page", &GuardPageSharedByManyThreads},
    {"kill-callers", &ThreadsKilledWhileCalling},
    {"exit-while-calling", &ExitWhileThreadsCall},
    {"reused-thread-id", &ReusedThreadIdStallsNothing},
    {"key-after-kill", &NoKeyInTheHeapAfterKill},
    {"side-by-side", &CallsDoNotWaitForEachOther},
};

int RunScenario(const char* name) {
  g_emulated = RunningUnderEmulator();
  for (const Scenario& scenario : kScenarios) {
    if (std::strcmp(scenario.name, name) == 0) return scenario.run();
  }
  Say("no such case: %s", name);
  return kChildFailed;
}

// --- The parent: starts children and reads what they said ----------------

struct ChildRun {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;
  std::string output;
};

std::vector<ChildRun> RunChildren(const char* scenario, int count, DWORD timeoutMs) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string command = "\"" + std::string(self, length) + "\" --child=" + scenario;
  std::vector<ChildRun> runs(static_cast<std::size_t>(count));
  std::vector<HANDLE> outputs(runs.size(), INVALID_HANDLE_VALUE);
  std::vector<HANDLE> processes(runs.size(), nullptr);
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    char file[MAX_PATH];
    if (GetTempFileNameA(folder, "tsn", 0, file) == 0) continue;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    outputs[i] = CreateFileA(
        file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (outputs[i] == INVALID_HANDLE_VALUE) continue;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outputs[i];
    startup.hStdError = outputs[i];
    PROCESS_INFORMATION process{};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    runs[i].started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &process) != 0;
    // The next child does not inherit this one's output.
    SetHandleInformation(outputs[i], HANDLE_FLAG_INHERIT, 0);
    if (!runs[i].started) continue;
    CloseHandle(process.hThread);
    processes[i] = process.hProcess;
  }
  const DWORD deadline = GetTickCount() + timeoutMs;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (processes[i] != nullptr) {
      const auto remaining = static_cast<LONG>(deadline - GetTickCount());
      if (WaitForSingleObject(processes[i], remaining > 0 ? static_cast<DWORD>(remaining) : 0) !=
          WAIT_OBJECT_0) {
        runs[i].timedOut = true;
        TerminateProcess(processes[i], 124);
        WaitForSingleObject(processes[i], INFINITE);
      }
      GetExitCodeProcess(processes[i], &runs[i].exitCode);
      CloseHandle(processes[i]);
    }
    if (outputs[i] != INVALID_HANDLE_VALUE) {
      SetFilePointer(outputs[i], 0, nullptr, FILE_BEGIN);
      char buffer[4096];
      DWORD read = 0;
      while (ReadFile(outputs[i], buffer, sizeof buffer, &read, nullptr) && read > 0) {
        runs[i].output.append(buffer, read);
      }
      CloseHandle(outputs[i]);
    }
  }
  return runs;
}

// Generous: a child that hangs has already failed its own patience.
DWORD ChildTimeoutMs() { return RunningUnderEmulator() ? 300000 : 60000; }

bool Passed(const ChildRun& run) {
  return !run.timedOut && run.exitCode == static_cast<DWORD>(kChildPassed) &&
         run.output.find(kPassedLine) != std::string::npos;
}

std::string Describe(const char* scenario, const ChildRun& run) {
  char head[160];
  std::snprintf(head, sizeof head, "child %s: %s, exit code %lu (0x%08lx)", scenario,
                run.timedOut ? "did not end in time" : "ended", run.exitCode, run.exitCode);
  return std::string(head) + "\n" + run.output;
}

void ExpectChildPasses(const char* scenario) {
  const ChildRun run = RunChildren(scenario, 1, ChildTimeoutMs())[0];
  ASSERT_TRUE(run.started) << "could not start the child for " << scenario;
  const std::string description = Describe(scenario, run);
  if (Passed(run)) std::printf("%s", description.c_str());
  EXPECT_TRUE(Passed(run)) << description;
}

// A host's vectored handler jumps out of a faulting encrypt; the thread's
// next call, made from deeper in its stack, works, and so do other threads'
// calls while that thread lives on.
TEST(ShareNothing, CallAfterAJumpOutFromDeeperInTheStack) { ExpectChildPasses("jump-out-deeper"); }

// Load, call, unload, again and again (TERVANE_LOAD_CYCLES, 200 by default):
// the process's free TLS slots stay as many, and the process lives on.
TEST(ShareNothing, LoadCallUnloadCyclesKeepTheTlsSlots) { ExpectChildPasses("tls-cycles"); }

// The host's handler, handling a fault inside a call, faults in the C
// runtime's strlen itself: that fault goes to the host's own recovery, not
// back into the call, and the host's lock is released by the host.
TEST(ShareNothing, HostFaultInTheRuntimeGoesToTheHost) { ExpectChildPasses("host-runtime-fault"); }

// During a contained fault the host's handlers see the fault and nothing of
// the library's own making; a call made from inside them runs safely or is
// refused, and the interrupted call ends as a contained fault.
TEST(ShareNothing, HostHandlersSeeNoExceptionOfTheLibrarys) {
  ExpectChildPasses("host-handlers-see");
}

// A decrypt with a bad key on a thread with 16 KiB or 8 KiB of stack left is
// contained like any other.
TEST(ShareNothing, ContainedFaultWithLittleStackLeft) { ExpectChildPasses("little-stack"); }

// 64 threads read (md5hash) and write (md5digest) one guard page: no call
// gets through it, and the page keeps its guard.
TEST(ShareNothing, GuardPageSharedByManyThreads) {
  if (!ThreadsCanOverlap()) GTEST_SKIP() << kQemuCannotShow;
  ExpectChildPasses("shared-guard-page");
}

// Threads calling sha512hash and encrypt, waiting for each other or not, are
// killed by TerminateThread: later calls still finish.
// Wine itself now and then cannot start threads any more in a process where
// threads were killed (a control host without the library hangs that way
// too, more often under load; a new thread then never runs, or, seen once
// under the full test run's load, runs and does not finish), so a child
// that hangs, or whose new thread does, is run again, up to three times in
// all. A lock left held by a killed caller would hang every run.
TEST(ShareNothing, ThreadsKilledWhileCallingHoldNothing) {
  if (!ThreadsCanOverlap()) GTEST_SKIP() << kQemuCannotShow;
  std::string descriptions;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const ChildRun run = RunChildren("kill-callers", 1, 30000)[0];
    ASSERT_TRUE(run.started) << "could not start the child for kill-callers";
    const std::string description = Describe("kill-callers", run);
    if (Passed(run)) {
      std::printf("attempt %d: %s", attempt, description.c_str());
      return;
    }
    descriptions += description;
    // A wrong result: no retry. A hang, of the child or of a thread in it,
    // is retried; a lock a killed caller left held would hang every run.
    const bool hung = run.timedOut || run.output.find(kThreadNeverRan) != std::string::npos ||
                      run.output.find(kCallsDidNotFinish) != std::string::npos;
    if (!hung) break;
  }
  ADD_FAILURE() << descriptions;
}

// Processes exit while threads call, and a DLL calls sha512hash from its
// detach notification: every exit finishes and the call from detach works.
TEST(ShareNothing, ProcessExitWhileThreadsCall) {
  if (!ThreadsCanOverlap()) GTEST_SKIP() << kQemuCannotShow;
  const int children = 8;
  const std::vector<ChildRun> runs = RunChildren("exit-while-calling", children, 3 * kPatienceMs);
  int finished = 0;
  int called = 0;
  std::string failures;
  for (const ChildRun& run : runs) {
    ASSERT_TRUE(run.started);
    // The detach's line ends what the child writes.
    const bool detached =
        run.output.find("detach: sha512hash 1 ddaf35a193617abacc41") != std::string::npos;
    if (!run.timedOut) ++finished;
    if (detached) ++called;
    if (run.timedOut || run.exitCode != 0 || !detached) {
      failures += Describe("exit-while-calling", run);
    }
  }
  std::printf(
      "%d of %d exits finished within %lu s; %d calls from detach returned the right "
      "digest\n",
      finished, children, 3 * kPatienceMs / 1000, called);
  EXPECT_TRUE(finished == children && called == children) << failures;
}

// A thread killed inside encrypt, its id then given to a thread that never
// calls: other threads' calls do not wait for either.
TEST(ShareNothing, KilledCallersThreadIdReusedStallsNothing) {
  if (!ThreadsCanOverlap()) GTEST_SKIP() << kQemuCannotShow;
  ExpectChildPasses("reused-thread-id");
}

// A thread killed inside encrypt leaves none of its round keys in any heap.
TEST(ShareNothing, NoRoundKeysInTheHeapAfterAThreadIsKilledInsideEncrypt) {
  if (!ThreadsCanOverlap()) GTEST_SKIP() << kQemuCannotShow;
  ExpectChildPasses("key-after-kill");
}

// A thread held inside a call does not hold back another's; two threads'
// small sha512hash calls all complete (the rates are printed).
TEST(ShareNothing, CallsDoNotWaitForEachOther) {
  if (!ThreadsCanOverlap()) GTEST_SKIP() << kQemuCannotShow;
  ExpectChildPasses("side-by-side");
}

}  // namespace
}  // namespace tervane::test

int main(int argc, char** argv) {
  constexpr char kChild[] = "--child=";
  if (argc == 2 && std::strncmp(argv[1], kChild, sizeof kChild - 1) == 0) {
    return tervane::test::RunScenario(argv[1] + sizeof kChild - 1);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
