/*
 * Replaces global operator new and delete with malloc and free so that FailNextAllocation can arm
 * a flag: the next new clears it and throws std::bad_alloc, and later allocations succeed.
 */
#include "cipher/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {
bool g_failNextAllocation = false;
}

namespace tervane::test {
void FailNextAllocation(bool fail) { g_failNextAllocation = fail; }
}  // namespace tervane::test

void* operator new(std::size_t size) {
  if (g_failNextAllocation) {
    g_failNextAllocation = false;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
