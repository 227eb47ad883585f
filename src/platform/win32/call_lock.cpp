// A slim reader/writer lock needs no initialisation at run time, so the one
// process-wide lock is ready before the first call, whichever thread makes it.
#include <windows.h>

#include "platform/platform.h"

namespace tervane::platform {

namespace {
SRWLOCK g_callLock = SRWLOCK_INIT;
}

void LockCalls() { AcquireSRWLockExclusive(&g_callLock); }

void UnlockCalls() { ReleaseSRWLockExclusive(&g_callLock); }

bool ResetCallLockInChild() { return false; }  // no fork

// Until Windows can tell a handler's re-entry from a call the host left by a
// jump, every call that finds its thread still inside one is refused: a
// status instead of a hang.
bool IsInsideInterruptedCall() { return true; }

// Windows delivers a fault to the vectored handler whatever the thread does,
// and has no fork: nothing to set up or open.
FaultSignalsOpen::FaultSignalsOpen() : m_changed(false) {}
FaultSignalsOpen::~FaultSignalsOpen() = default;

void InstallProcessHooks(void (*)()) {}
void RemoveProcessHooks() {}

}  // namespace tervane::platform
