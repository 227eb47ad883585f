#include "support/threads.h"

#include <thread>
#include <vector>

namespace tervane::test {

void RunOnThreads(std::size_t count, void (*body)(std::size_t index, void* context),
                  void* context) {
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(body, i, context);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace tervane::test
