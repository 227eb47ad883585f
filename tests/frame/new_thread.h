// Runs a piece of test code on a thread of its own and waits for it: the
// library must behave the same on threads that did not load it.
#pragma once

#include <functional>

namespace tervane::test {

void RunOnNewThread(const std::function<void()>& work);

}  // namespace tervane::test
