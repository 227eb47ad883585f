// SPDX-License-Identifier: Apache-2.0
#include "support/threads.h"

#include <pthread.h>

#include <cstdlib>
#include <vector>

namespace tervane::test {

namespace {
struct Job {
  // Points at the single body shared by every thread; only index differs between jobs.
  const std::function<void(int)>* body;
  int index;
};

void* Run(void* argument) {
  const Job* job = static_cast<const Job*>(argument);
  (*job->body)(job->index);
  return nullptr;
}
}  // namespace

void RunThreads(int count, const std::function<void(int)>& body) {
  // Both vectors are sized before the first thread starts, so the address of each Job stays valid
  // while its thread reads it.
  std::vector<Job> jobs(static_cast<std::size_t>(count));
  std::vector<pthread_t> threads(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    jobs[i] = Job{&body, i};
    if (pthread_create(&threads[i], nullptr, &Run, &jobs[i]) != 0) std::abort();
  }
  // Every thread is joined before return, which keeps jobs and body alive for as long as any
  // thread uses them.
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
}

// The POSIX build answers these three questions with fixed values.
bool RunningUnderEmulator() { return false; }

bool CallsAreSlow() { return false; }

bool ThreadsCanOverlap() { return true; }

}  // namespace tervane::test
