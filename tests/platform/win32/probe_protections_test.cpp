// SPDX-License-Identifier: Apache-2.0
// The probes against every protection Windows defines, and the promise that
// they never touch the memory: a PAGE_GUARD page keeps its guard flag, which
// the first access would have cleared.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/platform.h"
#include "support/guarded_buffer.h"

namespace tervane::test {
namespace {

// Returns 0 when VirtualQuery fails, and none of the cases below expects 0, so a failed query
// fails the comparison instead of passing by accident.
DWORD ProtectionAt(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(address, &region, sizeof region) == 0) return 0;
  return region.Protect;
}

// readable and writable say what the range allows, so each probe must report the opposite:
// IsBadReadPtr true exactly when the range is not readable.
void ExpectJudged(const char* what, void* address, std::size_t size, bool readable, bool writable) {
  EXPECT_EQ(platform::IsBadReadPtr(address, size), !readable) << what;
  EXPECT_EQ(platform::IsBadWritePtr(address, size), !writable) << what;
}

TEST(ProbeProtections, EveryPageProtection) {
  // With PAGE_GUARD added, a range counts as neither readable nor writable whatever the base
  // protection, because its first access would fault.
  const struct {
    const char* what;
    DWORD protection;
    bool readable;
    bool writable;
  } cases[] = {
      {"PAGE_NOACCESS", PAGE_NOACCESS, false, false},
      {"PAGE_READONLY", PAGE_READONLY, true, false},
      {"PAGE_READWRITE", PAGE_READWRITE, true, true},
      {"PAGE_EXECUTE", PAGE_EXECUTE, false, false},
      {"PAGE_EXECUTE_READ", PAGE_EXECUTE_READ, true, false},
      {"PAGE_EXECUTE_READWRITE", PAGE_EXECUTE_READWRITE, true, true},
      {"PAGE_READWRITE | PAGE_GUARD", PAGE_READWRITE | PAGE_GUARD, false, false},
      {"PAGE_READONLY | PAGE_GUARD", PAGE_READONLY | PAGE_GUARD, false, false},
      {"PAGE_EXECUTE_READWRITE | PAGE_GUARD", PAGE_EXECUTE_READWRITE | PAGE_GUARD, false, false},
      {"PAGE_READWRITE | PAGE_NOCACHE", PAGE_READWRITE | PAGE_NOCACHE, true, true},
  };
  const std::size_t page = PageSize();
  for (const auto& c : cases) {
    // Two pages, so the probes judge both a range that crosses a page boundary and a single byte
    // inside the second page.
    void* memory = VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, c.protection);
    ASSERT_NE(memory, nullptr) << c.what;
    // Confirms Windows granted exactly the requested protection, so the verdicts below test the
    // probes and not the allocation.
    ASSERT_EQ(ProtectionAt(memory), c.protection) << c.what;
    ExpectJudged(c.what, memory, 2 * page, c.readable, c.writable);
    ExpectJudged(c.what, static_cast<uint8_t*>(memory) + page + 5, 1, c.readable, c.writable);
    // Any access to a guard page clears PAGE_GUARD, so a protection still equal to the request
    // shows that neither probe touched the memory.
    EXPECT_EQ(ProtectionAt(memory), c.protection) << c.what << ": the probe touched the memory";
    // Size 0 with MEM_RELEASE frees the whole reservation made above.
    VirtualFree(memory, 0, MEM_RELEASE);
  }
}

// Copy-on-write views count as writable, as Windows defines them.
TEST(ProbeProtections, CopyOnWriteViews) {
  const std::size_t page = PageSize();
  const struct {
    const char* what;
    DWORD mapping;
    DWORD access;
    DWORD expected;
  } cases[] = {
      {"PAGE_WRITECOPY", PAGE_READWRITE, FILE_MAP_COPY, PAGE_WRITECOPY},
      {"PAGE_EXECUTE_WRITECOPY", PAGE_EXECUTE_READWRITE, FILE_MAP_COPY | FILE_MAP_EXECUTE,
       PAGE_EXECUTE_WRITECOPY},
  };
  for (const auto& c : cases) {
    // A one-page mapping backed by the paging file; mapping a view of it with FILE_MAP_COPY makes
    // that view copy-on-write, which VirtualQuery then reports as the expected WRITECOPY
    // protection.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, c.mapping, 0,
                                        static_cast<DWORD>(page), nullptr);
    ASSERT_NE(mapping, nullptr) << c.what;
    void* view = MapViewOfFile(mapping, c.access, 0, 0, page);
    ASSERT_NE(view, nullptr) << c.what;
    ASSERT_EQ(ProtectionAt(view), c.expected) << c.what;
    // Both verdicts are true for either case, since writing to a copy-on-write view succeeds by
    // copying the page.
    ExpectJudged(c.what, view, page, true, true);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
  }
}

TEST(ProbeProtections, ReservedButNotCommitted) {
  const std::size_t page = PageSize();
  // Four pages are reserved but only the first is committed, so the following pages have an
  // address and no storage.
  auto* memory =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, 4 * page, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(memory, nullptr);
  ASSERT_NE(VirtualAlloc(memory, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  ExpectJudged("committed page", memory, page, true, true);
  // A single reserved byte past the committed page is enough to make the whole range bad for both
  // probes.
  ExpectJudged("committed page and one reserved byte", memory, page + 1, false, false);
  ExpectJudged("reserved pages", memory + page, 3 * page, false, false);
  VirtualFree(memory, 0, MEM_RELEASE);
}

// A guard page inside a long range: the range is bad, and the guard is still
// armed afterwards, so the probe never touched it.
TEST(ProbeProtections, GuardPageInsideARangeKeepsItsGuard) {
  const std::size_t page = PageSize();
  // With a size of exactly eight pages, data() is page-aligned, so the page set up next starts on
  // a page boundary.
  GuardedBuffer buffer(8 * page);
  uint8_t* guarded = buffer.data() + 5 * page;
  DWORD previous;
  ASSERT_TRUE(VirtualProtect(guarded, page, PAGE_READWRITE | PAGE_GUARD, &previous));

  ExpectJudged("whole range", buffer.data(), buffer.size(), false, false);
  // The first five pages lie wholly before the guard page, so this range is good although the
  // guard page directly follows it.
  ExpectJudged("last byte before the guard page", buffer.data(), 5 * page, true, true);
  ExpectJudged("one byte of the guard page", guarded + page - 1, 1, false, false);
  // The guard flag is still set after all three probes, including the one aimed at the guard
  // page's last byte.
  EXPECT_EQ(ProtectionAt(guarded), static_cast<DWORD>(PAGE_READWRITE | PAGE_GUARD));
}

}  // namespace
}  // namespace tervane::test
