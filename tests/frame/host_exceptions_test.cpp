// SPDX-License-Identifier: Apache-2.0
// The host's own exception handling while the library is loaded and after it
// is unloaded (Windows): the library's vectored handler must let the host's
// faults go on to the host's handlers as if it were not there, and unloading
// must take it away, or the next fault would be dispatched into unmapped code.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "support/host.h"
#include "support/threads.h"
#include "tervane.h"

namespace tervane::test {
namespace {

using Md5Digest = int(TERVANE_CALL*)(const void*, char*, uint32_t);
using Encrypt = int(TERVANE_CALL*)(unsigned char*, uint32_t, uint32_t, unsigned char*, const char*,
                                   uint32_t);

// A page the host faults on by itself, outside any library call; the host's
// handler makes it writable and lets the write run again.
uint8_t* g_page = nullptr;
volatile LONG g_expecting = 0;
volatile LONG g_seen = 0;
void* volatile g_seenAddress = nullptr;

bool IsTheHostsFault(const EXCEPTION_RECORD* record) {
  if (g_expecting == 0) return false;
  // Under the emulator an access violation arrives as an illegal instruction,
  // without its details.
  return record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
         (RunningUnderEmulator() && record->ExceptionCode == EXCEPTION_ILLEGAL_INSTRUCTION);
}

LONG Repair(const EXCEPTION_RECORD* record) {
  g_expecting = 0;
  ++g_seen;
  g_seenAddress = record->NumberParameters >= 2
                      ? reinterpret_cast<void*>(record->ExceptionInformation[1])
                      : nullptr;
  DWORD previous;
  VirtualProtect(g_page, 1, PAGE_READWRITE, &previous);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Access violations the host's handler was shown, its own or not.
volatile LONG g_violationsSeen = 0;

LONG CALLBACK HostVectoredHandler(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_ILLEGAL_INSTRUCTION) {
    ++g_violationsSeen;
  }
  if (!IsTheHostsFault(pointers->ExceptionRecord)) return EXCEPTION_CONTINUE_SEARCH;
  return Repair(pointers->ExceptionRecord);
}

LONG WINAPI HostLastResort(EXCEPTION_POINTERS* pointers) {
  if (!IsTheHostsFault(pointers->ExceptionRecord)) return EXCEPTION_CONTINUE_SEARCH;
  return Repair(pointers->ExceptionRecord);
}

// Faults once on the host's page; whether the host's handler saw it.
bool HostFaultReachesHost() {
  DWORD previous;
  VirtualProtect(g_page, 1, PAGE_NOACCESS, &previous);
  const LONG before = g_seen;
  g_expecting = 1;
  *static_cast<volatile uint8_t*>(g_page) = 1;
  g_expecting = 0;
  return g_seen == before + 1;
}

class HostExceptions : public testing::Test {
 protected:
  void SetUp() override {
    g_page = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(g_page, nullptr);
  }
  void TearDown() override { VirtualFree(g_page, 0, MEM_RELEASE); }
};

void ExpectLibraryWorks(const LoadedLibrary& library) {
  auto digest = reinterpret_cast<Md5Digest>(library.Symbol("md5digest"));
  ASSERT_NE(digest, nullptr);
  char text[33];
  EXPECT_EQ(digest("abc", text, 3), 1);
  EXPECT_STREQ(text, "900150983cd24fb0d6963f7d28e17f72");
}

// The host's vectored handler, added after the library's and so called after
// it, still gets every fault of the host's.
TEST_F(HostExceptions, HostVectoredHandlerGetsItsFaultsWhileLoadedAndAfterUnload) {
  PVOID host = AddVectoredExceptionHandler(0, &HostVectoredHandler);
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(HostFaultReachesHost());
  for (int round = 0; round < 3; ++round) {
    LoadedLibrary library(BuiltLibraryPath());
    ASSERT_TRUE(library.loaded());
    EXPECT_TRUE(HostFaultReachesHost()) << "round " << round;
    // The emulator delivers no fault details.
    EXPECT_TRUE(RunningUnderEmulator() || g_seenAddress == g_page);
    ExpectLibraryWorks(library);
    EXPECT_TRUE(HostFaultReachesHost()) << "round " << round;
    ASSERT_TRUE(library.Unload());
    EXPECT_TRUE(HostFaultReachesHost()) << "round " << round;
  }
  RemoveVectoredExceptionHandler(host);
}

// A fault inside a library call is the library's: it comes back as a status
// and never reaches the host's handler.
TEST_F(HostExceptions, LibraryFaultsDoNotReachTheHostHandler) {
  PVOID host = AddVectoredExceptionHandler(0, &HostVectoredHandler);
  ASSERT_NE(host, nullptr);
  LoadedLibrary library(BuiltLibraryPath());
  ASSERT_TRUE(library.loaded());
  auto encryptBuffer = reinterpret_cast<Encrypt>(library.Symbol("encrypt"));
  ASSERT_NE(encryptBuffer, nullptr);
  unsigned char data[16] = {};
  unsigned char iv[16];
  DWORD previous;
  VirtualProtect(g_page, 1, PAGE_NOACCESS, &previous);
  g_violationsSeen = 0;
  EXPECT_EQ(encryptBuffer(data, 4, 4, iv, reinterpret_cast<const char*>(g_page), 16), 0);
  EXPECT_EQ(GetLastError(), ERR_EXCEPTION);
  EXPECT_EQ(g_violationsSeen, 0);
  EXPECT_EQ(encryptBuffer(data, 4, 4, iv, "a good key, 16 b", 16), 1);
  EXPECT_TRUE(HostFaultReachesHost());
  ASSERT_TRUE(library.Unload());
  RemoveVectoredExceptionHandler(host);
}

// With no vectored handler of its own, the host's fault reaches the host's
// last-resort filter: the library does not swallow it.
TEST_F(HostExceptions, HostFaultsAreNotSwallowed) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(&HostLastResort);
  {
    LoadedLibrary library(BuiltLibraryPath());
    ASSERT_TRUE(library.loaded());
    ExpectLibraryWorks(library);
    EXPECT_TRUE(HostFaultReachesHost());
    ASSERT_TRUE(library.Unload());
  }
  EXPECT_TRUE(HostFaultReachesHost());
  SetUnhandledExceptionFilter(previous);
}

}  // namespace
}  // namespace tervane::test
