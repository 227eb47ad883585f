// Host threads for tests that call the library from several at once. The
// Windows toolchains here have no std::thread, so each platform starts its
// own.
#pragma once

#include <cstddef>

namespace tervane::test {

// Runs body(index, context) on count threads at once, index 0..count-1, and
// returns when all have finished.
void RunOnThreads(std::size_t count, void (*body)(std::size_t index, void* context), void* context);

}  // namespace tervane::test
