// SPDX-License-Identifier: Apache-2.0
#include "support/threads.h"

#include <cpuid.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tervane::test {

namespace {
// One per thread, holding a pointer to the shared body and that thread's index; jobs is sized
// before any thread starts, so &jobs[i] stays valid while the threads run.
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
  // When threads cannot overlap, each thread is awaited right after it is created. The later loop
  // then finds it already finished and only closes its handle.
  const bool overlap = ThreadsCanOverlap();
  for (int i = 0; i < count; ++i) {
    jobs[i] = Job{&body, i};
    threads[i] = CreateThread(nullptr, 0, &Run, &jobs[i], 0, nullptr);
    // A thread that cannot be started ends the whole test program.
    if (threads[i] == nullptr) std::abort();
    if (!overlap) WaitForSingleObject(threads[i], INFINITE);
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

// qemu's software CPU (TCG) names itself in the processor brand string; a
// native run shows the machine's own processor there.
bool RunningUnderEmulator() {
  // Worked out once and cached in a function-local static. Leaves 0x80000002 to 0x80000004 give 16
  // brand bytes each, 48 in all, filling 12 ints; the 13th stays zero to end the text for strstr.
  // A processor without those leaves counts as native.
  static const bool emulated = [] {
    unsigned int brand[13] = {};
    if (__get_cpuid_max(0x80000000, nullptr) < 0x80000004) return false;
    for (unsigned int leaf = 0; leaf < 3; ++leaf) {
      unsigned int* part = brand + 4 * leaf;
      __get_cpuid(0x80000002 + leaf, &part[0], &part[1], &part[2], &part[3]);
    }
    return std::strstr(reinterpret_cast<const char*>(brand), "QEMU TCG") != nullptr;
  }();
  return emulated;
}

bool ThreadsCanOverlap() { return !RunningUnderEmulator(); }

bool CallsAreSlow() {
  static const bool slow = RunningUnderEmulator() || GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                                                    "wine_get_version") != nullptr;
  return slow;
}

}  // namespace tervane::test
