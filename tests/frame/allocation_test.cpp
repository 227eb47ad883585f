// SPDX-License-Identifier: Apache-2.0
// After its first call, no export allocates from the heap: the library's
// state lives on the stack, in the holder made at load, or in per-thread
// storage made at a thread's first call. The C library's allocator is
// replaced in this program by one that counts while counting is on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "support/guarded_buffer.h"
#include "support/host.h"
#include "tervane.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* memory);
}

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
void Count() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* memory, size_t size) {
  Count();
  return __libc_realloc(memory, size);
}
void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** memory, size_t alignment, size_t size) {
  Count();
  *memory = __libc_memalign(alignment, size);
  return *memory != nullptr ? 0 : ENOMEM;
}
void free(void* memory) { __libc_free(memory); }
}

namespace tervane::test {
namespace {

const char kKey[] = "sixteen byte key";

// One round of every export, on good buffers and on refused ones. Not a
// refused cipher data buffer: that drops the cipher engine, which the next
// cipher call builds anew, by design.
void EveryExport(uint8_t* data, uint8_t* bad) {
  char text[129];
  unsigned char raw[64];
  unsigned char iv[32];
  md5digest(data, text, 1000);
  md5hash(data, raw, 1000);
  md5hash(bad, raw, 16);
  sha1digest(data, text, 1000);
  sha1hash(data, raw, 1000);
  sha1hash(data, raw, 0);
  sha512digest(data, text, 1000);
  sha512hash(data, raw, 1000);
  sha512hash(bad, raw, 16);
  encrypt(data, 4, 4, iv, kKey, 1024);
  decrypt(data, 4, 4, iv, kKey, 1024);
  encrypt(data, 8, 8, iv, kKey, 1024);
  decrypt(data, 8, 8, iv, kKey, 1024);
  encrypt(data, 4, 4, bad, kKey, 16);
  decrypt(data, 5, 4, iv, kKey, 16);
  decrypt(data, 4, 4, iv, kKey, 20);
  tervane_paths(text, sizeof text);
}

TEST(Allocation, NoCallAfterTheFirstAllocates) {
  GuardedBuffer buffer(1024);
  GuardedBuffer bad(16);
  bad.Protect(Access::kNone);
  std::memset(buffer.data(), 3, buffer.size());
  EveryExport(buffer.data(), bad.data());
  g_allocations = 0;
  g_counting = true;
  for (int i = 0; i < 1000; ++i) EveryExport(buffer.data(), bad.data());
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  // The counter counts: the test's own allocation shows.
  g_counting = true;
  void* probe = std::malloc(16);
  g_counting = false;
  std::free(probe);
  EXPECT_EQ(g_allocations.load(), 1);
}

}  // namespace
}  // namespace tervane::test
