// SPDX-License-Identifier: Apache-2.0
// Faults that system code raises and handles itself inside a library call
// are not the library's: they must reach the system's own handler.
#include <gtest/gtest.h>
#include <windows.h>

#include "frame/call_frame.h"
#include "support/threads.h"
#include "tervane.h"

namespace tervane::test {
namespace {

// IsBadReadPtr probes by touching the memory and catching its own fault.
TEST(SystemFaults, FaultsCaughtBySystemCodeAreLeftToIt) {
  if (RunningUnderEmulator()) GTEST_SKIP() << "under the emulator IsBadReadPtr crashes itself";
  void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  ASSERT_NE(page, nullptr);
  platform::SetLastError(0);
  const int result = RunFrame([page] { return ::IsBadReadPtr(page, 16) ? 2 : 1; });
  EXPECT_EQ(result, 2);
  VirtualFree(page, 0, MEM_RELEASE);
}

}  // namespace
}  // namespace tervane::test
