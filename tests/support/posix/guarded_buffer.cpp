// SPDX-License-Identifier: Apache-2.0
#include "support/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace tervane::test {

namespace {
int ToProtection(Access access) {
  switch (access) {
    case Access::kNone:
      return PROT_NONE;
    case Access::kReadOnly:
      return PROT_READ;
    case Access::kReadWrite:
      return PROT_READ | PROT_WRITE;
  }
  return PROT_NONE;
}
}  // namespace

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// Maps whole data pages plus one, makes the last page inaccessible and places the data so it ends
// at that page; with 4096-byte pages and size 5000 there are 2 data pages, the guard page starts
// at offset 8192 and data at offset 3192, and with size 0 data and guard are the same address.
GuardedBuffer::GuardedBuffer(std::size_t size) : m_size(size) {
  const std::size_t page = PageSize();
  const std::size_t dataPages = (size + page - 1) / page;
  m_mapped = (dataPages + 1) * page;
  void* base = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // On failure the process aborts, so a constructed buffer always has its mapping.
  if (base == MAP_FAILED) std::abort();
  m_base = static_cast<uint8_t*>(base);
  mprotect(m_base + dataPages * page, page, PROT_NONE);
  m_data = m_base + dataPages * page - size;
}

GuardedBuffer::~GuardedBuffer() { munmap(m_base, m_mapped); }

void GuardedBuffer::Protect(Access access) {
  const std::size_t page = PageSize();
  // The count of data pages is derived from the mapping size: every page but the last, which is
  // the guard page.
  const std::size_t dataPages = m_mapped / page - 1;
  mprotect(m_base, dataPages * page, ToProtection(access));
}

void GuardedBuffer::ProtectPage(std::size_t index, Access access) {
  const std::size_t page = PageSize();
  // index must be below the number of data pages, so the guard page can never be reprotected
  // through this call.
  if (index + 1 >= m_mapped / page) std::abort();
  mprotect(m_base + index * page, page, ToProtection(access));
}

}  // namespace tervane::test
