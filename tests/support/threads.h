// Threads for tests. std::thread is not available with mingw's win32 thread
// model, so the tests start threads through the platform directly.
#pragma once

#include <functional>

namespace tervane::test {

// Runs body(0) .. body(count - 1), each on a new thread, and returns when
// every one has finished: all at once where ThreadsCanOverlap(), else one
// thread after the other.
void RunThreads(int count, const std::function<void(int)>& body);

// Whether threads of this program can run at the same time. Under qemu's
// user-mode emulator (the 32-bit Windows flavour runs Wine's 32-bit loader in
// it here) two threads running at once crash the process, so tests that need
// threads to overlap skip there; a thread that runs while the others wait
// still works.
bool ThreadsCanOverlap();

}  // namespace tervane::test
