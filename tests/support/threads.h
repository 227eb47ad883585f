// Threads for tests. std::thread is not available with mingw's win32 thread
// model, so the tests start threads through the platform directly.
#pragma once

#include <functional>

namespace tervane::test {

// Runs body(0) .. body(count - 1), each on a new thread, all at once, and
// returns when every one has finished.
void RunThreads(int count, const std::function<void(int)>& body);

}  // namespace tervane::test
