// SPDX-License-Identifier: Apache-2.0
// The progress line of a long operation: on standard error, where a person
// watches it, the bytes done, the rate and (when the size is known) the
// time left, redrawn in place a few times a second once the operation has
// run for a second. Nothing when standard error is not a terminal, unless
// asked for (--progress); never with --no-progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tervane::cli {

enum class ProgressMode { kAuto, kAlways, kNever };

// Set once from the command line.
void SetProgressMode(ProgressMode mode);

class Progress {
 public:
  // total is 0 when the size is not known.
  Progress(const std::string& name, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Advance(uint64_t bytes);
  // The final line, once the operation succeeded (only if a line was shown).
  void Done();

 private:
  void Draw(bool last);

  using Clock = std::chrono::steady_clock;
  bool m_enabled;
  std::string m_name;
  uint64_t m_total;
  uint64_t m_done = 0;
  Clock::time_point m_start;
  Clock::time_point m_nextDraw;
  bool m_shown = false;
  std::size_t m_width = 0;
};

}  // namespace tervane::cli
