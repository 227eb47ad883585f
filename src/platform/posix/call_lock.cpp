// The process-wide call lock, and how a thread tells a re-entry into the
// library from a call it was jumped out of.
#include <pthread.h>
#include <unwind.h>

#include "platform/platform.h"
#include "platform/posix/code_ranges.h"

namespace tervane::platform {

namespace {

pthread_mutex_t g_callMutex = PTHREAD_MUTEX_INITIALIZER;

// Who holds the lock: the address of the holder's marker, unique among live
// threads. Only the fork handler reads it, in the single-threaded child.
__attribute__((tls_model("initial-exec"))) thread_local char t_marker;
char* volatile g_owner = nullptr;

// The walk up from the new call: first the library's own frames (the call
// being entered), then the host's. If library code turns up again below the
// host's frames, the host was itself called from inside the library, which
// only a handler that interrupted a call can be.
struct Walk {
  int phase;
  bool interrupted;
};

_Unwind_Reason_Code VisitFrame(_Unwind_Context* context, void* data) {
  auto* walk = static_cast<Walk*>(data);
  const bool library = IsLibraryCode(_Unwind_GetIP(context));
  if (walk->phase == 0 && !library) walk->phase = 1;
  if (walk->phase == 1 && library) {
    walk->interrupted = true;
    return _URC_END_OF_STACK;
  }
  return _URC_NO_REASON;
}

}  // namespace

void LockCalls() {
  pthread_mutex_lock(&g_callMutex);
  g_owner = &t_marker;
}

void UnlockCalls() {
  g_owner = nullptr;
  pthread_mutex_unlock(&g_callMutex);
}

bool ResetCallLockInChild() {
  // The lock held by this thread stays held: the call it belongs to goes on.
  if (g_owner == nullptr || g_owner == &t_marker) return false;
  g_owner = nullptr;
  pthread_mutex_init(&g_callMutex, nullptr);
  return true;
}

bool IsInsideInterruptedCall() {
  Walk walk{0, false};
  _Unwind_Backtrace(&VisitFrame, &walk);
  return walk.interrupted;
}

}  // namespace tervane::platform
