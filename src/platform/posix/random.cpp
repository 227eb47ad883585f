// SPDX-License-Identifier: Apache-2.0
// The system's randomness, drawn in batches: each thread takes a page of
// getrandom output (one system call per 254 vectors of 16 bytes; each call
// costs microseconds in a virtual machine) and hands it out a word at a
// time, wiping each word as it goes.
//
// No page is tied to its thread's lifetime: there is no thread-exit hook,
// so a thread's exit and an unload never race over a page, whatever round
// of destructors the thread calls from. A page whose thread has ended is
// taken over by the next thread that needs one (its leftover bytes wiped
// first), so the pages number at most the threads that drew at the same
// time; unload releases them all. The pages are marked MADV_WIPEONFORK: a
// forked child finds them empty and never hands out bytes its parent may
// also hand out.
//
// A call made from a signal handler that interrupted a draw on the same
// thread must not take the bytes the interrupted draw is taking: a draw
// marks its thread busy for its few instructions, and a draw that finds it
// busy asks the system directly. Every byte is handed out at most once.
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/wipe.h"
#include "platform/platform.h"
#include "platform/posix/thread_state.h"

namespace tervane::platform {

namespace {

struct PoolHeader {
  std::atomic<pid_t> owner;  // the thread drawing from it; 0 when free
  uint32_t remaining;        // 0 in a fresh page and in a forked child's copy
  uint32_t next;
};

constexpr std::size_t kPoolPageBytes = 4096;
constexpr uint32_t kBatch = kPoolPageBytes - sizeof(PoolHeader);

struct Pool : PoolHeader {
  uint8_t bytes[kBatch];
};
static_assert(sizeof(Pool) == kPoolPageBytes, "a pool fills one page");

// Every page made while loaded. Threads beyond this many drawing at once
// draw straight from the system.
constexpr std::size_t kMaxPools = 1024;
std::atomic<Pool*> g_pools[kMaxPools];

TERVANE_FAST_TLS thread_local Pool* t_pool = nullptr;
// Set while a draw works on the thread's page. A draw that a jump abandoned
// leaves it set, and the thread's draws then all go to the system.
TERVANE_FAST_TLS thread_local volatile uint8_t t_busy = 0;

// Counts forks (in the child). A draw that a fork cut in two may have
// taken bytes the kernel then wiped in the child, and written back a count
// that says the wiped page still holds bytes: it notices, empties the page
// and asks the system instead.
std::atomic<unsigned> g_forks{0};

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool ThreadEnded(pid_t thread) {
  return syscall(SYS_tgkill, getpid(), thread, 0) != 0 && errno == ESRCH;
}

// Beyond 256 bytes a signal may cut a getrandom call short: it goes on
// where it stopped.
bool Fill(uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = getrandom(bytes + done, count - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// A page of an ended thread, or a new one; null when none can be had.
Pool* TakePool() {
  const pid_t self = ThisThread();
  for (std::atomic<Pool*>& slot : g_pools) {
    Pool* pool = slot.load(std::memory_order_acquire);
    if (pool == nullptr) break;
    pid_t owner = pool->owner.load();
    // (A page that names this thread was an ended thread's whose id the
    // system gave this one.)
    if (owner != 0 && owner != self && !ThreadEnded(owner)) continue;
    if (!pool->owner.compare_exchange_strong(owner, self)) continue;
    // What the ended thread left is not handed out again.
    SecureZero(pool->bytes, kBatch);
    pool->remaining = 0;
    pool->next = 0;
    return pool;
  }
  void* memory =
      mmap(nullptr, kPoolPageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  if (madvise(memory, kPoolPageBytes, MADV_WIPEONFORK) != 0) {
    munmap(memory, kPoolPageBytes);
    return nullptr;
  }
  auto* pool = static_cast<Pool*>(memory);
  pool->owner.store(self);
  for (std::atomic<Pool*>& slot : g_pools) {
    Pool* empty = nullptr;
    if (slot.compare_exchange_strong(empty, pool)) return pool;
  }
  munmap(memory, kPoolPageBytes);
  return nullptr;
}

void Barrier() { __asm__ __volatile__("" : : : "memory"); }

bool DrawDirect(uint32_t* value) {
  uint32_t drawn = 0;
  if (!Fill(reinterpret_cast<uint8_t*>(&drawn), sizeof drawn)) return false;
  *value = drawn;
  SecureZeroObject(drawn);
  return true;
}

}  // namespace

bool RandomWord(uint32_t* value) {
  if (t_busy != 0) return DrawDirect(value);
  t_busy = 1;
  const unsigned forks = g_forks.load(std::memory_order_relaxed);
  Barrier();
  Pool* pool = t_pool;
  if (pool == nullptr) pool = t_pool = TakePool();
  bool ok;
  if (pool == nullptr) {
    ok = DrawDirect(value);
  } else {
    ok = true;
    if (pool->remaining < sizeof(uint32_t)) {
      pool->next = 0;
      ok = Fill(pool->bytes, kBatch);
      pool->remaining = ok ? kBatch : 0;
      if (!ok) SecureZero(pool->bytes, kBatch);
    }
    if (ok) {
      // Taken before it is read: a draw cut short here loses these bytes,
      // and no later draw hands them out.
      const uint32_t at = pool->next;
      pool->next = at + sizeof(uint32_t);
      pool->remaining -= sizeof(uint32_t);
      uint8_t* word = pool->bytes + at;
      __builtin_memcpy(value, word, sizeof(uint32_t));
      SecureZero(word, sizeof(uint32_t));
    }
    Barrier();
    if (g_forks.load(std::memory_order_relaxed) != forks) {
      pool->remaining = 0;
      pool->next = 0;
      ok = DrawDirect(value);
    }
  }
  Barrier();
  t_busy = 0;
  return ok;
}

void ResetRandomPoolInChild() {
  // The kernel emptied every page; the forking thread keeps its own.
  g_forks.fetch_add(1, std::memory_order_relaxed);
  if (t_pool != nullptr) t_pool->owner.store(ThisThread());
}

void ReleaseRandomPools() {
  for (std::atomic<Pool*>& slot : g_pools) {
    Pool* pool = slot.exchange(nullptr);
    if (pool == nullptr) continue;
    SecureZero(pool, sizeof *pool);
    munmap(pool, kPoolPageBytes);
  }
}

}  // namespace tervane::platform
