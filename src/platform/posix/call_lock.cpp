#include <pthread.h>

#include "platform/platform.h"

namespace tervane::platform {

namespace {
pthread_mutex_t g_callMutex = PTHREAD_MUTEX_INITIALIZER;
}

CallLock::CallLock() { pthread_mutex_lock(&g_callMutex); }

CallLock::~CallLock() { pthread_mutex_unlock(&g_callMutex); }

}  // namespace tervane::platform
