// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <algorithm>

namespace bench {

bool Collector::ReportContext(const Context& context) {
  // The line ends without a newline: progress dots follow it, and TakeBest writes the newline.
  // Returning true lets the run go on.
  std::fprintf(stderr, "tervane_bench: %d CPUs at %.0f MHz; measuring", context.cpu_info.num_cpus,
               context.cpu_info.cycles_per_second / 1e6);
  return true;
}

void Collector::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // A failed case is printed and counted, and keeps no sample.
    if (run.error_occurred) {
      std::fprintf(stderr, "\n%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
      ++failures_;
      continue;
    }
    // Only the per-repetition runs are kept. Aggregate runs such as mean or median are dropped,
    // since TakeBest takes its own minimum.
    if (run.run_type != Run::RT_Iteration) continue;
    // The registered name is "<series>/<size>".
    const std::string& name = run.run_name.function_name;
    // Splits at the last slash, so "encrypt 256-bit block/1048576" gives the series "encrypt
    // 256-bit block" and the size 1048576. The thread count is part of the key, so one-thread and
    // many-thread runs of the same case stay apart.
    const std::size_t slash = name.rfind('/');
    const Key key{name.substr(0, slash), std::stoul(name.substr(slash + 1)),
                  static_cast<int>(run.threads)};
    const bool scaling = name.compare(0, sizeof kScalingPrefix - 1, kScalingPrefix) == 0;
    // Cases whose name starts with kScalingPrefix are timed by real time and all other cases by
    // CPU time.
    const double time = scaling ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    // The adjusted time is in run.time_unit, and the multiplier is units per second. For example,
    // 2.5 in microseconds gives 2.5 * 1e9 / 1e6 = 2500 ns.
    const double nanoseconds = time * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    samples_[key].push_back(nanoseconds);
    if (++runs_ % 10 == 0) std::fputc('.', stderr);
  }
}

Figures Collector::TakeBest() const {
  std::fputc('\n', stderr);
  Figures figures;
  for (const auto& [key, times] : samples_) {
    // Each key's figure is the smallest of its repetitions.
    if (!times.empty()) figures[key] = *std::min_element(times.begin(), times.end());
  }
  return figures;
}

namespace {

// A missing case gives nullptr, which the tables print as a dash. The pointer points into figures,
// so it stays valid only while figures does.
const double* Find(const Figures& figures, const std::string& series, std::size_t size,
                   int threads = 1) {
  const auto found = figures.find(Key{series, size, threads});
  return found == figures.end() ? nullptr : &found->second;
}

std::string SizeName(std::size_t size) {
  constexpr std::size_t kMiB = std::size_t{1024} * 1024;
  // Integer division truncates, so 1536 bytes is shown as "1 KiB".
  if (size >= kMiB) return std::to_string(size / kMiB) + " MiB";
  if (size >= 1024) return std::to_string(size / 1024) + " KiB";
  return std::to_string(size) + " B";
}

double MegabytesPerSecond(const std::string& series, std::size_t size, double nanoseconds) {
  // Bytes per nanosecond times 1e3 is MB/s. For example, 1048576 bytes in 500000 ns gives about
  // 2097 MB/s. BytesPerCall counts the bytes a call really processes, such as only the whole
  // blocks.
  return static_cast<double>(BytesPerCall(series, size)) * 1e3 / nanoseconds;
}

}  // namespace

void PrintRatioTable(std::FILE* out, const Figures& figures) {
  // A filtered run prints only the rows it measured.
  const auto measured = [&figures](const Row& row) {
    for (std::size_t size : kSizes) {
      if (Find(figures, row.ours, size) || Find(figures, row.peer, size)) return true;
    }
    return false;
  };
  // The header is printed only when at least one row has a figure.
  if (std::any_of(Rows().begin(), Rows().end(), measured)) {
    std::fprintf(out, "| Tervane | peer |");
    for (std::size_t size : kSizes) std::fprintf(out, " %s |", SizeName(size).c_str());
    std::fprintf(out, " Tervane MB/s, %s |\n|---|---|", SizeName(kLargest).c_str());
    // The loop runs std::size(kSizes) + 1 times, giving one right-aligned column per size plus one
    // for the MB/s column.
    for (std::size_t i = 0; i <= std::size(kSizes); ++i) std::fprintf(out, "---:|");
    std::fprintf(out, "\n");
  }
  for (const Row& row : Rows()) {
    if (!measured(row)) continue;
    // A row's label only changes the name shown; figures are still looked up under row.peer.
    std::fprintf(out, "| `%s` | %s |", row.ours.c_str(),
                 (row.label.empty() ? row.peer : row.label).c_str());
    for (std::size_t size : kSizes) {
      const double* ours = Find(figures, row.ours, size);
      const double* peer = Find(figures, row.peer, size);
      if (ours && peer) {
        // The ratio is time over time, so a peer at 300 ns against Tervane at 200 ns prints 1.50.
        std::fprintf(out, " %.2f |", *peer / *ours);
      } else {
        std::fprintf(out, " – |");
      }
    }
    if (const double* ours = Find(figures, row.ours, kLargest)) {
      std::fprintf(out, " %.0f |\n", MegabytesPerSecond(row.ours, kLargest, *ours));
    } else {
      std::fprintf(out, " – |\n");
    }
  }

  // Calls per second on kScalingThreads threads over one thread, for each
  // side; the last column is Tervane's figure over the peer's.
  const auto scaling = [&figures](const std::string& series, std::size_t size) {
    const std::string key = kScalingPrefix + series;
    const double* one = Find(figures, key, size);
    const double* many = Find(figures, key, size, kScalingThreads);
    return one && many ? *one / *many : 0.0;
  };
  bool header = false;
  for (const ScalingRow& row : ScalingRows()) {
    const double ours = scaling(row.ours, row.size);
    const double peer = scaling(row.peer, row.size);
    // A row is skipped when neither side has both thread counts. The header is printed once,
    // before the first row that remains.
    if (ours == 0 && peer == 0) continue;
    if (!header) {
      std::fprintf(out,
                   "\n| Tervane | peer | size | Tervane: %d threads / 1 | peer: %d threads / 1 "
                   "| Tervane / peer |\n|---|---|---|---:|---:|---:|\n",
                   kScalingThreads, kScalingThreads);
      header = true;
    }
    std::fprintf(out, "| `%s` | %s | %s |", row.ours.c_str(), row.peer.c_str(),
                 SizeName(row.size).c_str());
    for (double figure : {ours, peer}) {
      if (figure > 0) {
        std::fprintf(out, " %.2f |", figure);
      } else {
        std::fprintf(out, " – |");
      }
    }
    if (ours > 0 && peer > 0) {
      std::fprintf(out, " %.2f |\n", ours / peer);
    } else {
      std::fprintf(out, " – |\n");
    }
  }
}

void WritePlotScript(std::FILE* out, const Figures& figures) {
  std::fprintf(out,
               "# Throughput against buffer size, drawn by scripts/bench.sh from one run of\n"
               "# tervane_bench. Solid: Tervane; dashed: its peer.\n");
  // Each plot line becomes an inline data block named $line followed by its index. Sizes with no
  // figure are left out of the block.
  for (std::size_t i = 0; i < PlotLines().size(); ++i) {
    const PlotLine& line = PlotLines()[i];
    std::fprintf(out, "$line%zu << EOD\n", i);
    for (std::size_t size : kSizes) {
      if (const double* ns = Find(figures, line.series, size)) {
        std::fprintf(out, "%zu %.1f\n", size, MegabytesPerSecond(line.series, size, *ns));
      }
    }
    std::fprintf(out, "EOD\n");
  }
  std::fprintf(out,
               "set terminal pngcairo size 1400,1000 font ',10' noenhanced\n"
               "set output outfile\n"
               "set multiplot layout 2,2\n"
               "set logscale xy\n"
               "set xtics ('64 B' 64, '1 KiB' 1024, '16 KiB' 16384, '1 MiB' 1048576)\n"
               "set xlabel 'buffer size'\n"
               "set ylabel 'MB/s'\n"
               "set grid\n"
               "set key right bottom\n");
  // Colour indices wrap at four, so a fifth colour repeats the first.
  const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};
  for (std::size_t panel = 0; panel < Panels().size(); ++panel) {
    std::fprintf(out, "set title '%s'\nplot ", Panels()[panel].c_str());
    const char* separator = "";
    for (std::size_t i = 0; i < PlotLines().size(); ++i) {
      const PlotLine& line = PlotLines()[i];
      // Each panel plots only the lines whose panel index matches its position in Panels().
      if (line.panel != static_cast<int>(panel)) continue;
      // Peers are drawn dashed (dt 2) and Tervane solid (dt 1). Only Tervane's titles get the
      // "Tervane " prefix.
      std::fprintf(out, "%s$line%zu with linespoints lw 2 dt %d lc rgb '%s' title '%s%s'",
                   separator, i, line.peer ? 2 : 1, colours[line.colour % 4],
                   line.peer ? "" : "Tervane ", line.series.c_str());
      // The trailing backslash continues one gnuplot plot command over several lines.
      separator = ", \\\n     ";
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "unset multiplot\n");
}

}  // namespace bench
