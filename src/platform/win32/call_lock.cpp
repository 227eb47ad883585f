// The one process-wide call lock, owned by a thread. Its owner is known, so
// that a thread entering a call again from a handler that interrupted its
// own call is refused instead of waiting for itself, and a call its owner
// can no longer finish does not hold every later call back:
// - a host's vectored handler that runs before the library's may jump out of
//   a fault inside a call; that thread's next call takes the lock over;
// - TerminateThread may end the owner inside a call; a thread waiting for
//   the lock finds the owner gone and takes it over.
// Neither check costs a call that finds the lock free: taking it is one
// compare-and-swap, giving it back one exchange and one load.
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace tervane::platform {

namespace {

// The owner's thread id; 0 while no call runs.
std::atomic<DWORD> g_owner{0};
// Threads waiting in the slow path, which a release must wake.
std::atomic<LONG> g_waiters{0};
SRWLOCK g_waitLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_released = CONDITION_VARIABLE_INIT;
// How often a waiter looks whether the owner still exists.
constexpr DWORD kOwnerCheckMilliseconds = 50;

// Each thread's call in progress (its lock on the thread's stack), so that
// the thread can tell its own call from another's.
struct ActiveCallSlot {
  DWORD index = TlsAlloc();
  ~ActiveCallSlot() {
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
  }
};
ActiveCallSlot g_active;

// TlsGetValue clears the thread's last error, which is the host's status.
CallLock* ActiveCall() {
  if (g_active.index == TLS_OUT_OF_INDEXES) return nullptr;
  const DWORD status = ::GetLastError();
  auto* call = static_cast<CallLock*>(TlsGetValue(g_active.index));
  ::SetLastError(status);
  return call;
}

void SetActiveCall(CallLock* call) {
  if (g_active.index != TLS_OUT_OF_INDEXES) TlsSetValue(g_active.index, call);
}

// Whether the thread with this id has ended (or no longer exists). An id
// the system gave to a new thread since reads as alive; that thread takes
// the lock over itself when it calls (see Acquire).
bool ThreadEnded(DWORD id) {
  const DWORD status = ::GetLastError();
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
  bool ended = true;
  if (thread != nullptr) {
    ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    CloseHandle(thread);
  }
  ::SetLastError(status);
  return ended;
}

// Takes the lock for self; true when it took it over from a call that can
// no longer finish.
bool Acquire(DWORD self) {
  DWORD expected = 0;
  if (g_owner.compare_exchange_strong(expected, self)) return false;
  // The lock names this thread, which is in no call: an ended thread had
  // this id and left it held.
  if (expected == self) return true;

  bool tookOver = false;
  AcquireSRWLockExclusive(&g_waitLock);
  g_waiters.fetch_add(1);
  for (;;) {
    expected = 0;
    if (g_owner.compare_exchange_strong(expected, self)) break;
    if (ThreadEnded(expected) && g_owner.compare_exchange_strong(expected, self)) {
      tookOver = true;
      break;
    }
    const DWORD status = ::GetLastError();
    SleepConditionVariableSRW(&g_released, &g_waitLock, kOwnerCheckMilliseconds, 0);
    ::SetLastError(status);
  }
  g_waiters.fetch_sub(1);
  ReleaseSRWLockExclusive(&g_waitLock);
  return tookOver;
}

void Release() {
  g_owner.store(0);
  // A waiter registers before it looks at the owner and sleeps only under
  // g_waitLock, so taking that lock here means it is asleep or has seen 0.
  if (g_waiters.load() != 0) {
    AcquireSRWLockExclusive(&g_waitLock);
    ReleaseSRWLockExclusive(&g_waitLock);
    WakeConditionVariable(&g_released);
  }
}

}  // namespace

CallLock::CallLock() {
  CallLock* active = ActiveCall();
  if (active != nullptr) {
    // This thread has a call that never finished. A lock further down its
    // stack is a call made while that one is interrupted; one at or above
    // it means the thread left that call, and this call takes it over.
    if (reinterpret_cast<uintptr_t>(this) < reinterpret_cast<uintptr_t>(active)) {
      m_entered = false;
      return;
    }
    m_tookOver = true;
    SetActiveCall(this);
    return;
  }
  m_tookOver = Acquire(GetCurrentThreadId());
  SetActiveCall(this);
}

CallLock::~CallLock() {
  if (!m_entered) return;
  SetActiveCall(nullptr);
  Release();
}

}  // namespace tervane::platform
