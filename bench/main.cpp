// SPDX-License-Identifier: Apache-2.0
// tervane_bench: every export beside its peer in one run (Google Benchmark),
// printed as one table of ratios, peer time / Tervane time (above 1: Tervane
// is faster), and a table of thread scaling: calls per second on 8 threads
// over one, Tervane's beside its peer's (--benchmark_filter=^threads: runs
// only those). Google Benchmark's own flags work (--benchmark_filter,
// --benchmark_out=FILE.json, ...); defaults below keep a full run to about two
// minutes. --plot=FILE writes a gnuplot script of throughput against size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cross_check.h"
#include "harness.h"
#include "report.h"

int main(int argc, char** argv) {
  std::vector<char*> args = {argv[0]};
  static char repetitions[] = "--benchmark_repetitions=11";
  static char minTime[] = "--benchmark_min_time=0.02";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.end(), {repetitions, minTime, interleave});
  const char* plotFile = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--plot=", 7) == 0) {
      plotFile = argv[i] + 7;
    } else {
      args.push_back(argv[i]);  // later flags override the defaults above
    }
  }
  // The thread rows run 5 times the shortest time of a case: their 1 MiB
  // calls take milliseconds, and each thread needs many of them in a span.
  for (const char* arg : args) {
    if (std::strncmp(arg, "--benchmark_min_time=", 21) != 0) continue;
    const double seconds = std::atof(arg + 21);
    if (seconds > 0) bench::SetScalingMinTime(5 * seconds);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  if (!bench::CrossCheck()) return 1;
  bench::RegisterDigestCases();
  bench::RegisterAesCases();
  bench::RegisterWideBlockCases();

  bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  const bench::Figures figures = collector.TakeBest();

  bench::PrintRatioTable(stdout, figures);
  if (plotFile != nullptr) {
    std::FILE* plot = std::fopen(plotFile, "w");
    if (plot == nullptr) {
      std::perror(plotFile);
      return 1;
    }
    bench::WritePlotScript(plot, figures);
    std::fclose(plot);
  }
  return collector.failures() == 0 ? 0 : 1;
}
