// A slim reader/writer lock needs no initialisation at run time, so the one
// process-wide lock is ready before the first call, whichever thread makes it.
#include <windows.h>

#include "platform/platform.h"

namespace tervane::platform {

namespace {
SRWLOCK g_callLock = SRWLOCK_INIT;
}

CallLock::CallLock() { AcquireSRWLockExclusive(&g_callLock); }

CallLock::~CallLock() { ReleaseSRWLockExclusive(&g_callLock); }

}  // namespace tervane::platform
