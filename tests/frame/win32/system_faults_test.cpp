// Faults that system code raises and handles itself inside a library call
// are not the library's: they must reach the system's own handler.
#include <gtest/gtest.h>
#include <windows.h>

#include "frame/call_frame.h"
#include "tervane.h"

namespace tervane::test {
namespace {

// IsBadReadPtr probes by touching the memory and catching its own fault.
// (Left out of the 32-bit flavour: under its emulator IsBadReadPtr itself
// crashes on an inaccessible page.)
TEST(SystemFaults, FaultsCaughtBySystemCodeAreLeftToIt) {
  void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  ASSERT_NE(page, nullptr);
  platform::SetLastError(0);
  const int result = RunFrame([page] { return ::IsBadReadPtr(page, 16) ? 2 : 1; });
  EXPECT_EQ(result, 2);
  VirtualFree(page, 0, MEM_RELEASE);
}

}  // namespace
}  // namespace tervane::test
