// SPDX-License-Identifier: Apache-2.0
// Test memory with a chosen protection around it: the bytes a test hands to
// the library, followed (or preceded) by a page that faults on access.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane::test {

enum class Access { kNone, kReadOnly, kReadWrite };

class GuardedBuffer {
 public:
  // size usable bytes that end exactly where an inaccessible page begins.
  explicit GuardedBuffer(std::size_t size);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  // The first byte of the inaccessible page right after the buffer.
  uint8_t* guard() const { return m_data + m_size; }
  // Changes the protection of the pages that hold the usable bytes.
  void Protect(Access access);
  // Changes the protection of one page of the usable bytes, counted from the
  // first page that holds any of them.
  void ProtectPage(std::size_t index, Access access);

 private:
  uint8_t* m_base;
  std::size_t m_mapped;
  uint8_t* m_data;
  std::size_t m_size;
};

std::size_t PageSize();

}  // namespace tervane::test
