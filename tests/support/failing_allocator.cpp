// SPDX-License-Identifier: Apache-2.0
#include "support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace tervane::test {

namespace {
// -1: not armed; otherwise the number of allocations still allowed.
std::atomic<int> g_allowed{-1};
// Set by the allocation that threw; cleared again by each new AllocationFailure.
std::atomic<bool> g_failed{false};
}  // namespace

AllocationFailure::AllocationFailure(int allowed) {
  // The flag is cleared before the count is armed, so a failure counted under the new count is not
  // wiped out afterwards.
  g_failed = false;
  g_allowed = allowed;
}

AllocationFailure::~AllocationFailure() { g_allowed = -1; }

bool AllocationFailure::happened() const { return g_failed; }

}  // namespace tervane::test

namespace {
// Counts g_allowed down with compare-exchange, so each concurrent allocation takes one step; with
// allowed 1, the first allocation moves 1 to 0 and succeeds, the second moves 0 to -1 and throws,
// and later ones see -1 and pass.
void* Allocate(std::size_t size) {
  using tervane::test::g_allowed;
  int allowed = g_allowed.load();
  while (allowed >= 0) {
    if (g_allowed.compare_exchange_weak(allowed, allowed - 1)) {
      if (allowed == 0) {
        tervane::test::g_failed = true;
        throw std::bad_alloc();
      }
      break;
    }
  }
  // malloc(0) may return null, which would be taken for failure, so zero-byte requests are rounded
  // up to 1.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The delete operators use free because Allocate takes its memory from malloc.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
