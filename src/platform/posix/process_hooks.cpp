// SPDX-License-Identifier: Apache-2.0
// What the library sets up for the life of the process: the fork handler
// that gives the forking thread its random page back in the child; and at
// unload, the random pages go.
#include <pthread.h>

#include "platform/platform.h"
#include "platform/posix/thread_state.h"

namespace tervane::platform {

namespace {

bool g_forkHandlerSet = false;

void ChildAfterFork() { ResetRandomPoolInChild(); }

}  // namespace

void InstallProcessHooks() {
  // glibc drops a shared object's fork handlers when it is unloaded.
  if (!g_forkHandlerSet) g_forkHandlerSet = pthread_atfork(nullptr, nullptr, &ChildAfterFork) == 0;
}

void RemoveProcessHooks() { ReleaseRandomPools(); }

}  // namespace tervane::platform
