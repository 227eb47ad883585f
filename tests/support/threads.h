// SPDX-License-Identifier: Apache-2.0
// Threads for tests. std::thread is not available with mingw's win32 thread
// model, so the tests start threads through the platform directly.
#pragma once

#include <functional>

namespace tervane::test {

// Runs body(0) .. body(count - 1), each on a new thread, and returns when
// every one has finished: all at once where ThreadsCanOverlap(), else one
// thread after the other.
void RunThreads(int count, const std::function<void(int)>& body);

// Whether this program runs on qemu's user-mode emulator, as the 32-bit
// Windows flavour does on a machine whose kernel cannot run 32-bit code
// itself; asked of the processor at run time, since the same test program
// runs natively elsewhere. The emulator delivers some exception codes wrongly
// (an access violation as an illegal instruction, without its details; an
// integer divide error as a float one), raises no floating-point traps, and
// crashes when a fault follows the start of a second thread on the first.
bool RunningUnderEmulator();

// Whether each call into the library costs tens of microseconds rather than
// a fraction of one: under Wine (whose VirtualQuery, behind every buffer
// check of the DLL, is a round trip to its server) or the emulator. Tests
// that make millions of calls take a sample of their cases there.
bool CallsAreSlow();

// Whether threads of this program can run at the same time: everywhere but
// under the emulator, where two threads running at once crash the process.
// Tests that need threads to overlap skip there; a thread that runs while the
// others wait still works.
//
// Bodies that run at once make no GoogleTest assertions: the 32-bit flavour
// builds GoogleTest without its thread support (that support starts a watcher
// thread, which the emulator does not survive), so its assertions are safe on
// one thread at a time only. Collect results and assert after RunThreads.
bool ThreadsCanOverlap();

}  // namespace tervane::test
