// The one process-wide call lock, owned by a thread, so that a call its
// owner can no longer finish does not hold every later call back:
// TerminateThread may end the owner inside a call, and a thread waiting for
// the lock then finds the owner gone and takes the lock over. (A call the
// host's handler jumped out of is recovered by that thread's next call, in
// the frame.) The check costs a call that finds the lock free nothing:
// taking it is one compare-and-swap, giving it back one exchange and a load.
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace tervane::platform {

namespace {

// The owner's thread id; 0 while no call holds the lock.
std::atomic<DWORD> g_owner{0};
// Threads waiting in the slow path, which a release must wake.
std::atomic<LONG> g_waiters{0};
SRWLOCK g_waitLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_released = CONDITION_VARIABLE_INIT;
// How often a waiter looks whether the owner still exists.
constexpr DWORD kOwnerCheckMilliseconds = 50;

// Whether the thread with this id has ended (or no longer exists). An id the
// system gave to a new thread since reads as alive; that thread takes the
// lock over itself when it calls (see LockCalls).
bool ThreadEnded(DWORD id) {
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
  if (thread == nullptr) return true;
  const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

}  // namespace

void LockCalls() {
  const DWORD self = GetCurrentThreadId();
  DWORD expected = 0;
  if (g_owner.compare_exchange_strong(expected, self)) return;
  // The lock names this thread, which the frame knows holds no lock: an
  // ended thread had this id and left the lock held.
  if (expected == self) return;

  const DWORD status = ::GetLastError();
  AcquireSRWLockExclusive(&g_waitLock);
  g_waiters.fetch_add(1);
  for (;;) {
    expected = 0;
    if (g_owner.compare_exchange_strong(expected, self)) break;
    if (ThreadEnded(expected) && g_owner.compare_exchange_strong(expected, self)) break;
    SleepConditionVariableSRW(&g_released, &g_waitLock, kOwnerCheckMilliseconds, 0);
  }
  g_waiters.fetch_sub(1);
  ReleaseSRWLockExclusive(&g_waitLock);
  ::SetLastError(status);
}

void UnlockCalls() {
  g_owner.store(0);
  // A waiter registers before it looks at the owner and sleeps only under
  // g_waitLock, so taking that lock here means it is asleep or has seen 0.
  if (g_waiters.load() != 0) {
    AcquireSRWLockExclusive(&g_waitLock);
    ReleaseSRWLockExclusive(&g_waitLock);
    WakeConditionVariable(&g_released);
  }
}

bool ResetCallLockInChild() { return false; }  // no fork

// Windows delivers a fault to the vectored handler whatever the thread does,
// and has no fork: nothing to set up or open.
FaultSignalsOpen::FaultSignalsOpen() : m_changed(false) {}
FaultSignalsOpen::~FaultSignalsOpen() = default;

void InstallProcessHooks(void (*)()) {}
void RemoveProcessHooks() {}

}  // namespace tervane::platform
