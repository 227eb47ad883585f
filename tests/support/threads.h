// Threads for tests. std::thread is not available with mingw's win32 thread
// model, so the tests start threads through the platform directly.
#pragma once

#include <functional>

namespace tervane::test {

// Whether threads really run at once here. 32-bit Wine under qemu's
// user-mode emulator crashes when several threads run concurrently, so the
// win32 test runs start them one after another.
bool ThreadsRunConcurrently();

// Runs body(0) .. body(count - 1), each on a new thread, and returns when
// every one has finished: all at once where ThreadsRunConcurrently(), else
// one thread after the other.
void RunThreads(int count, const std::function<void(int)>& body);

}  // namespace tervane::test
