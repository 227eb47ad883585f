// Per-thread state of the POSIX side that a call the host jumped out of
// leaves behind.
#pragma once

namespace tervane::platform {

// The thread's signal mask is asked for again at its next call.
void ForgetFaultSignalState();

}  // namespace tervane::platform

namespace tervane::platform {

// The per-thread random pages (random.cpp).
void InstallRandomPools();
void RemoveRandomPools();
void ResetRandomPoolsInChild();

}  // namespace tervane::platform
