#include "support/threads.h"

#include <windows.h>

#include <vector>

namespace tervane::test {

namespace {
struct ThreadStart {
  void (*body)(std::size_t, void*);
  std::size_t index;
  void* context;
};

DWORD WINAPI ThreadMain(LPVOID parameter) {
  const auto* start = static_cast<const ThreadStart*>(parameter);
  start->body(start->index, start->context);
  return 0;
}
}  // namespace

void RunOnThreads(std::size_t count, void (*body)(std::size_t index, void* context),
                  void* context) {
  std::vector<ThreadStart> starts(count);
  std::vector<HANDLE> threads;
  for (std::size_t i = 0; i < count; ++i) {
    starts[i] = ThreadStart{body, i, context};
    const HANDLE thread = CreateThread(nullptr, 0, ThreadMain, &starts[i], 0, nullptr);
    if (thread != nullptr) threads.push_back(thread);
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

}  // namespace tervane::test
