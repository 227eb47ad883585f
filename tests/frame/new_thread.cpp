/*
 * Starts one native thread for the work, Windows or POSIX, and joins it before returning; the
 * thread entry gets the caller's std::function by address.
 */
#include "frame/new_thread.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace tervane::test {

namespace {

#if defined(_WIN32)
DWORD WINAPI Start(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}
#else
void* Start(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}
#endif

}  // namespace

void RunOnNewThread(const std::function<void()>& work) {
  // Passing the address rather than a copy works because the thread is joined before this function
  // returns, so the function outlives it.
  void* argument = const_cast<std::function<void()>*>(&work);
#if defined(_WIN32)
  HANDLE thread = CreateThread(nullptr, 0, &Start, argument, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  pthread_t thread;
  pthread_create(&thread, nullptr, &Start, argument);
  pthread_join(thread, nullptr);
#endif
}

}  // namespace tervane::test
