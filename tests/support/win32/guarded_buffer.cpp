// SPDX-License-Identifier: Apache-2.0
#include "support/guarded_buffer.h"

#include <windows.h>

#include <cstdlib>

namespace tervane::test {

namespace {
// Maps each Access value to a page protection; the return after the switch covers a value outside
// the enum, which gets no access.
DWORD ToProtection(Access access) {
  switch (access) {
    case Access::kNone:
      return PAGE_NOACCESS;
    case Access::kReadOnly:
      return PAGE_READONLY;
    case Access::kReadWrite:
      return PAGE_READWRITE;
  }
  return PAGE_NOACCESS;
}
}  // namespace

std::size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

GuardedBuffer::GuardedBuffer(std::size_t size) : m_size(size) {
  const std::size_t page = PageSize();
  // The data is rounded up to whole pages and one more page is mapped as a guard. Example: page
  // 4096, size 100 gives 1 data page, m_mapped 8192, and m_data at m_base + 3996, so the last byte
  // ends right at the guard page and one byte past it faults. Size 0 gives no data pages, and
  // m_data points at the guard page itself.
  const std::size_t dataPages = (size + page - 1) / page;
  m_mapped = (dataPages + 1) * page;
  void* base = VirtualAlloc(nullptr, m_mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) std::abort();
  m_base = static_cast<uint8_t*>(base);
  DWORD previous;
  if (!VirtualProtect(m_base + dataPages * page, page, PAGE_NOACCESS, &previous)) std::abort();
  m_data = m_base + dataPages * page - size;
}

GuardedBuffer::~GuardedBuffer() { VirtualFree(m_base, 0, MEM_RELEASE); }

void GuardedBuffer::Protect(Access access) {
  const std::size_t page = PageSize();
  // The data-page count is worked out again from m_mapped. The guard page is left out, so it stays
  // without access whatever is asked.
  const std::size_t dataPages = m_mapped / page - 1;
  if (dataPages == 0) return;
  DWORD previous;
  if (!VirtualProtect(m_base, dataPages * page, ToProtection(access), &previous)) std::abort();
}

void GuardedBuffer::ProtectPage(std::size_t index, Access access) {
  const std::size_t page = PageSize();
  // Only data pages may be changed: the index of the guard page, or anything beyond it, aborts.
  if (index + 1 >= m_mapped / page) std::abort();
  DWORD previous;
  if (!VirtualProtect(m_base + index * page, page, ToProtection(access), &previous)) std::abort();
}

}  // namespace tervane::test
