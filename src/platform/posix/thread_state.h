// SPDX-License-Identifier: Apache-2.0
// Per-thread state of the POSIX side.
#pragma once

#include <signal.h>
#include <ucontext.h>

namespace tervane::platform {

// A fault signal sent (by kill, tgkill, sigqueue) to a thread that had it
// blocked, and that receives it only because a call opened it for its own
// faults: held back, and sent again where it would have gone once the call
// has blocked it again. False when the signal is not such a one.
bool HoldSentSignal(int signal, const siginfo_t* info);

}  // namespace tervane::platform

namespace tervane::platform {

// The random pages (random.cpp).
void ResetRandomPoolInChild();
void ReleaseRandomPools();

}  // namespace tervane::platform
