// SPDX-License-Identifier: Apache-2.0
#include "frame/failure_text.h"

#include <atomic>
#include <cstring>

namespace tervane {

namespace {

// A writer takes a slot no other writer holds and that is not the current
// line, fills it, and makes it current. A writer that never finishes keeps
// its slot; with every slot held the line is dropped.
constexpr unsigned kSlots = 16;
char g_lines[kSlots][kFailureTextSize];
std::atomic<bool> g_held[kSlots];
std::atomic<unsigned> g_nextSlot{0};
std::atomic<const char*> g_current{nullptr};

int TakeSlot() {
  const unsigned first = g_nextSlot.fetch_add(1, std::memory_order_relaxed);
  for (unsigned i = 0; i < kSlots; ++i) {
    const unsigned slot = (first + i) % kSlots;
    if (g_lines[slot] == g_current.load(std::memory_order_acquire)) continue;
    if (!g_held[slot].exchange(true, std::memory_order_acquire)) return static_cast<int>(slot);
  }
  return -1;
}

}  // namespace

const char* LastErrorText() {
  const char* line = g_current.load(std::memory_order_acquire);
  return line != nullptr ? line : "";
}

void PublishFailureText(const char* line) {
  const int taken = TakeSlot();
  if (taken < 0) return;
  char* slot = g_lines[taken];
  std::size_t n = 0;
  while (n + 1 < kFailureTextSize && line[n] != '\0') {
    slot[n] = line[n];
    ++n;
  }
  std::memset(slot + n, 0, kFailureTextSize - n);
  g_current.store(slot, std::memory_order_release);
  g_held[taken].store(false, std::memory_order_release);
}

void ClearFailureText() {
  g_current.store(nullptr, std::memory_order_release);
  std::memset(g_lines, 0, sizeof g_lines);
  for (std::atomic<bool>& held : g_held) held.store(false);
}

}  // namespace tervane
