// The system's randomness, drawn in batches: each thread keeps a page of
// getrandom output and hands it out a word at a time, wiping each word as it
// goes. The page is marked MADV_WIPEONFORK, so a forked child finds it empty
// and never hands out bytes its parent may also hand out. Pages are wiped
// and returned when their thread ends and when the library is unloaded.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "common/wipe.h"
#include "platform/platform.h"
#include "platform/posix/thread_state.h"

namespace tervane::platform {

namespace {

struct PoolHeader {
  uint32_t remaining;  // 0 in a fresh page and in a forked child's copy
  uint32_t next;
  PoolHeader* older;  // the registry of every thread's page
  PoolHeader* newer;
};

// The rest of the smallest page: each getrandom call costs about a
// microsecond here before its bytes (1.5 ns each), so a batch of 256 bytes
// spent 97 ns of it on every 16-byte vector, a batch of 4 KiB 28 ns.
constexpr std::size_t kBatch = 4096 - sizeof(PoolHeader);

struct Pool : PoolHeader {
  uint8_t bytes[kBatch];
};
static_assert(sizeof(Pool) == 4096, "a pool fills one page");

pthread_key_t g_key;
bool g_keyMade = false;
// The calling thread's page, as the key holds it (the key's destructor
// releases it at thread exit), read here without a call per draw; valid
// only while t_generation is g_generation, since removing the pools (at
// unload, or a detach and attach in one process) releases every page.
TERVANE_FAST_TLS thread_local Pool* t_pool = nullptr;
TERVANE_FAST_TLS thread_local unsigned t_generation = 0;
unsigned g_generation = 0;
pthread_mutex_t g_registryMutex = PTHREAD_MUTEX_INITIALIZER;
PoolHeader* g_newest = nullptr;

void Unlink(PoolHeader* pool) {
  if (pool->older != nullptr) pool->older->newer = pool->newer;
  if (pool->newer != nullptr) {
    pool->newer->older = pool->older;
  } else {
    g_newest = pool->older;
  }
}

void Release(Pool* pool) {
  SecureZero(pool, sizeof *pool);
  munmap(pool, sizeof *pool);
}

void OnThreadExit(void* value) {
  auto* pool = static_cast<Pool*>(value);
  t_pool = nullptr;
  pthread_mutex_lock(&g_registryMutex);
  Unlink(pool);
  pthread_mutex_unlock(&g_registryMutex);
  Release(pool);
}

// The calling thread's page, made on its first draw; null when no page could
// be made that a child would find wiped.
Pool* ThreadPool() {
  if (!g_keyMade) return nullptr;
  if (t_pool != nullptr && t_generation == g_generation) return t_pool;
  Pool* pool = nullptr;
  const std::size_t page = sizeof(Pool);
  void* memory = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  if (madvise(memory, page, MADV_WIPEONFORK) != 0 || pthread_setspecific(g_key, memory) != 0) {
    munmap(memory, page);
    return nullptr;
  }
  pool = static_cast<Pool*>(memory);
  t_pool = pool;
  t_generation = g_generation;
  pthread_mutex_lock(&g_registryMutex);
  pool->older = g_newest;
  if (g_newest != nullptr) g_newest->newer = pool;
  g_newest = pool;
  pthread_mutex_unlock(&g_registryMutex);
  return pool;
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

}  // namespace

bool RandomWord(uint32_t* value) {
  Pool* pool = ThreadPool();
  if (pool == nullptr) {
    uint32_t drawn = 0;
    if (!Fill(reinterpret_cast<uint8_t*>(&drawn), sizeof drawn)) return false;
    *value = drawn;
    return true;
  }
  if (pool->remaining < sizeof(uint32_t)) {
    if (!Fill(pool->bytes, kBatch)) {
      SecureZero(pool->bytes, kBatch);
      pool->remaining = 0;
      return false;
    }
    pool->remaining = kBatch;
    pool->next = 0;
  }
  uint8_t* word = pool->bytes + pool->next;
  std::memcpy(value, word, sizeof(uint32_t));
  std::memset(word, 0, sizeof(uint32_t));
  // The zeroes stay: the page outlives the call (no call to the general
  // wipe for four bytes).
  __asm__ __volatile__("" : : "r"(word) : "memory");
  pool->next += sizeof(uint32_t);
  pool->remaining -= sizeof(uint32_t);
  return true;
}

void InstallRandomPools() {
  if (!g_keyMade) g_keyMade = pthread_key_create(&g_key, &OnThreadExit) == 0;
  ++g_generation;
}

void RemoveRandomPools() {
  if (!g_keyMade) return;
  pthread_key_delete(g_key);
  g_keyMade = false;
  pthread_mutex_lock(&g_registryMutex);
  while (g_newest != nullptr) {
    auto* pool = static_cast<Pool*>(g_newest);
    g_newest = pool->older;
    Release(pool);
  }
  pthread_mutex_unlock(&g_registryMutex);
}

// In a forked child only the forking thread lives on, and every page was
// wiped by the kernel, links included: the registry keeps the forking
// thread's page alone, and the others are left to the child's exit.
void ResetRandomPoolsInChild() {
  pthread_mutex_init(&g_registryMutex, nullptr);
  g_newest = g_keyMade ? static_cast<Pool*>(pthread_getspecific(g_key)) : nullptr;
}

}  // namespace tervane::platform
