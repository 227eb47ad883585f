// SPDX-License-Identifier: Apache-2.0
// Turns the runs into the ratio table and the throughput plot.
#ifndef TERVANE_BENCH_REPORT_H
#define TERVANE_BENCH_REPORT_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {

// The display reporter: keeps every repetition's real time per call, shows
// progress on stderr, and lists failed cases.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;

  // The best repetition of each case. A shared machine's speed moves
  // between states some 1.4x apart for seconds at a time, so a case's
  // repetitions fall in two clusters and a median lands in either; the best
  // is the case on the machine undisturbed, the same for both sides of a
  // ratio.
  Figures TakeBest() const;
  int failures() const { return failures_; }

 private:
  std::map<Key, std::vector<double>> samples_;
  int failures_ = 0;
  int runs_ = 0;
};

// The tables, in Markdown: one row per Tervane series and peer, the ratio
// peer time / Tervane time at each size; then the thread table, one row per
// series, peer and size: each side's calls per second on kScalingThreads
// threads over one thread, and Tervane's figure over the peer's.
void PrintRatioTable(std::FILE* out, const Figures& figures);

// A gnuplot script with the data inline; it draws to the file named by the
// gnuplot variable `outfile`.
void WritePlotScript(std::FILE* out, const Figures& figures);

}  // namespace bench

#endif
