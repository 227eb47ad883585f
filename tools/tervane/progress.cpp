// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <cstdio>

#include "host_platform.h"

namespace tervane::cli {

namespace {

// Read only when a Progress is built, so changing it affects later operations only.
ProgressMode g_mode = ProgressMode::kAuto;

// Below this an operation is quick enough to need no progress line.
constexpr std::chrono::milliseconds kQuiet{1000};
// Once a line is shown, it is redrawn at most once per this interval.
constexpr std::chrono::milliseconds kRedraw{200};

// Divides by 1024 until the value is below 1024 or the unit is TiB: 500 gives "500 B", 1536 gives
// "1.5 KiB".
std::string Bytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

// Rounds to the nearest second: 65.4 gives "1:05", 3725 gives "1:02:05".
std::string Duration(double seconds) {
  const auto total = static_cast<unsigned long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lu:%02lu", total / 60, total % 60);
  }
  return text;
}

}  // namespace

void SetProgressMode(ProgressMode mode) { g_mode = mode; }

// Whether to draw is fixed now; the first draw waits until kQuiet has passed.
Progress::Progress(const std::string& name, uint64_t total)
    : m_enabled(g_mode == ProgressMode::kAlways ||
                (g_mode == ProgressMode::kAuto && StandardErrorIsTerminal())),
      m_name(name),
      m_total(total),
      m_start(Clock::now()),
      m_nextDraw(m_start + kQuiet) {}

Progress::~Progress() {
  // An operation that failed leaves its line ended, for the message after it.
  if (m_shown) std::fputc('\n', stderr);
}

// Bytes are counted even when disabled.
void Progress::Advance(uint64_t bytes) {
  m_done += bytes;
  if (!m_enabled) return;
  const Clock::time_point now = Clock::now();
  if (now < m_nextDraw) return;
  m_nextDraw = now + kRedraw;
  Draw(false);
}

// Clearing m_shown keeps the destructor from ending the line a second time.
void Progress::Done() {
  if (!m_shown) return;
  Draw(true);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  m_shown = false;
}

void Progress::Draw(bool last) {
  const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
  // Average rate since the start; a share above one is shown as 100%, and the time left appears
  // only while the total is known and not yet reached.
  const double rate = seconds > 0 ? static_cast<double>(m_done) / seconds : 0;
  std::string line = m_name + ": " + Bytes(static_cast<double>(m_done));
  if (m_total > 0) {
    const double share = static_cast<double>(m_done) / static_cast<double>(m_total);
    char percent[16];
    std::snprintf(percent, sizeof percent, " (%.0f%%)", share > 1 ? 100.0 : 100 * share);
    line += " of " + Bytes(static_cast<double>(m_total)) + percent;
  }
  line += ", " + Bytes(rate) + "/s";
  if (last) {
    line += ", " + Duration(seconds);
  } else if (m_total > m_done && rate > 0) {
    line += ", " + Duration(static_cast<double>(m_total - m_done) / rate) + " left";
  }
  // Padded over the longer line it replaces.
  const std::size_t length = line.size();
  // A line of 35 characters after one of 40 gets 5 spaces; the unpadded length is what the next
  // line is measured against.
  if (length < m_width) line.append(m_width - length, ' ');
  m_width = length;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  m_shown = true;
}

}  // namespace tervane::cli
