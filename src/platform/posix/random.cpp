// The system's randomness, drawn in batches: each thread keeps a small
// buffer of getrandom output in its static TLS and hands it out a word at a
// time, wiping each word as it goes.
//
// The buffer is part of the thread's TLS block, which the C library makes
// with the thread and frees with it: nothing needs releasing at thread exit
// or unload, so neither can race the other. A forked child's copy of the
// forking thread's buffer is emptied by the fork handler before the child
// runs, so the child never hands out bytes its parent may also hand out.
//
// A call made from a signal handler that interrupted a draw on the same
// thread must not take the bytes the interrupted draw is taking: a draw
// marks the buffer busy for its few instructions, and a draw that finds it
// busy asks the system directly. Every byte is handed out at most once.
#include <sys/random.h>

#include <cerrno>

#include "common/wipe.h"
#include "platform/platform.h"
#include "platform/posix/thread_state.h"

namespace tervane::platform {

namespace {

// Each getrandom call costs about a microsecond here before its bytes, and
// a batch spreads it over the vectors drawn from it. Static TLS is shared
// with every library the host loads, so the buffer stays small.
constexpr uint32_t kBatch = 256;

struct Pool {
  uint8_t bytes[kBatch];
  uint32_t remaining;  // 0 in a new thread and in a forked child
  uint32_t next;
  // Set while a draw works on the buffer. A draw that a jump abandoned
  // leaves it set, and the thread's draws then all go to the system.
  volatile uint8_t busy;
};

TERVANE_FAST_TLS thread_local Pool t_pool;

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

void Barrier() { __asm__ __volatile__("" : : : "memory"); }

}  // namespace

bool RandomWord(uint32_t* value) {
  Pool& pool = t_pool;
  if (pool.busy != 0) {
    uint32_t drawn = 0;
    if (!Fill(reinterpret_cast<uint8_t*>(&drawn), sizeof drawn)) return false;
    *value = drawn;
    SecureZeroObject(drawn);
    return true;
  }
  pool.busy = 1;
  Barrier();
  bool ok = true;
  if (pool.remaining < sizeof(uint32_t)) {
    pool.next = 0;
    ok = Fill(pool.bytes, kBatch);
    pool.remaining = ok ? kBatch : 0;
    if (!ok) SecureZero(pool.bytes, kBatch);
  }
  if (ok) {
    // Taken before it is read: a draw cut short here loses these bytes, and
    // no later draw hands them out.
    const uint32_t at = pool.next;
    pool.next = at + sizeof(uint32_t);
    pool.remaining -= sizeof(uint32_t);
    uint8_t* word = pool.bytes + at;
    __builtin_memcpy(value, word, sizeof(uint32_t));
    SecureZero(word, sizeof(uint32_t));
  }
  Barrier();
  pool.busy = 0;
  return ok;
}

void ResetRandomPoolInChild() {
  SecureZero(t_pool.bytes, kBatch);
  t_pool.remaining = 0;
  t_pool.next = 0;
  t_pool.busy = 0;
}

}  // namespace tervane::platform
