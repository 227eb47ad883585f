#include "frame/failure_text.h"

#include <atomic>
#include <cstring>

namespace tervane {

namespace {

// Enough slots that a writer's slot is not reused while it is still being
// filled, unless that many writers publish at once.
constexpr unsigned kSlots = 16;
char g_lines[kSlots][kFailureTextSize];
std::atomic<unsigned> g_nextSlot{0};
std::atomic<const char*> g_current{nullptr};

}  // namespace

const char* LastErrorText() {
  const char* line = g_current.load(std::memory_order_acquire);
  return line != nullptr ? line : "";
}

void PublishFailureText(const char* line) {
  char* slot = g_lines[g_nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots];
  std::size_t n = 0;
  while (n + 1 < kFailureTextSize && line[n] != '\0') {
    slot[n] = line[n];
    ++n;
  }
  std::memset(slot + n, 0, kFailureTextSize - n);
  g_current.store(slot, std::memory_order_release);
}

void ClearFailureText() {
  g_current.store(nullptr, std::memory_order_release);
  std::memset(g_lines, 0, sizeof g_lines);
}

}  // namespace tervane
