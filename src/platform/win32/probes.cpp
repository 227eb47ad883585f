// SPDX-License-Identifier: Apache-2.0
// Buffer probes for Windows. They walk the regions that cover the range with
// VirtualQuery and never touch the range itself, so a guard page keeps its
// guard and the cost is one query per region, whatever the length.
#include <windows.h>

#include "platform/platform.h"

namespace tervane::platform {

namespace {

bool CanRead(DWORD protection) {
  switch (protection) {
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
      return true;
    default:
      return false;
  }
}

bool CanWrite(DWORD protection) {
  switch (protection) {
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
      return true;
    default:
      return false;
  }
}

// Walks the regions that cover the range; for each, allows tells whether
// the walk goes on (true) or ends with the answer bad.
template <typename Allows>
bool IsBadRange(const void* address, std::size_t size, Allows allows) {
  if (size == 0) return false;
  const auto begin = reinterpret_cast<uintptr_t>(address);
  const uintptr_t last = begin + (size - 1);
  if (begin == 0 || last < begin) return true;

  for (uintptr_t at = begin;;) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0) return true;
    if (region.State != MEM_COMMIT) return true;
    if ((region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return true;
    // The protection without its caching modifiers.
    if (!allows(region.Protect & 0xFF)) return true;
    const uintptr_t regionLast =
        reinterpret_cast<uintptr_t>(region.BaseAddress) + (region.RegionSize - 1);
    if (regionLast >= last) return false;
    at = regionLast + 1;
  }
}

}  // namespace

bool IsBadReadPtr(const void* address, std::size_t size) {
  return IsBadRange(address, size, CanRead);
}

bool IsBadWritePtr(void* address, std::size_t size) { return IsBadRange(address, size, CanWrite); }

Probe ProbeReadWrite(void* address, std::size_t size) {
  // A region that is readable but not writable decides nothing yet: a later
  // one may still be unreadable, and the read test comes first.
  bool writable = true;
  const bool unreadable = IsBadRange(address, size, [&writable](DWORD protection) {
    if (!CanRead(protection)) return false;
    if (!CanWrite(protection)) writable = false;
    return true;
  });
  if (unreadable) return Probe::kUnreadable;
  return writable ? Probe::kGood : Probe::kUnwritable;
}

}  // namespace tervane::platform
