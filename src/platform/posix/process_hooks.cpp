// What the library sets up for the life of the process: per-thread random
// pages, and the fork handler that makes a child's calls work whatever the
// parent's other threads were doing at the fork.
#include <pthread.h>

#include "platform/platform.h"
#include "platform/posix/thread_state.h"

namespace tervane::platform {

namespace {

void (*g_childAfterFork)() = nullptr;
bool g_forkHandlerSet = false;

void ChildAfterFork() {
  if (g_childAfterFork == nullptr) return;
  ResetRandomPoolsInChild();
  g_childAfterFork();
}

}  // namespace

void InstallProcessHooks(void (*childAfterFork)()) {
  InstallRandomPools();
  g_childAfterFork = childAfterFork;
  // glibc drops a shared object's fork handlers when it is unloaded.
  if (!g_forkHandlerSet) g_forkHandlerSet = pthread_atfork(nullptr, nullptr, &ChildAfterFork) == 0;
}

void RemoveProcessHooks() {
  g_childAfterFork = nullptr;
  RemoveRandomPools();
}

}  // namespace tervane::platform
