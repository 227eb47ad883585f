#include "support/threads.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace tervane::test {

namespace {
struct Job {
  const std::function<void(int)>* body;
  int index;
};

DWORD WINAPI Run(LPVOID argument) {
  const Job* job = static_cast<const Job*>(argument);
  (*job->body)(job->index);
  return 0;
}
}  // namespace

void RunThreads(int count, const std::function<void(int)>& body) {
  std::vector<Job> jobs(static_cast<std::size_t>(count));
  std::vector<HANDLE> threads(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    jobs[i] = Job{&body, i};
    threads[i] = CreateThread(nullptr, 0, &Run, &jobs[i], 0, nullptr);
    if (threads[i] == nullptr) std::abort();
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

}  // namespace tervane::test
