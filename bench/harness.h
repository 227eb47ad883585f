// What the benchmark files share: the buffer sizes, the input buffer, the key
// text, and the registry that names every measurement by series and size so
// that the ratio table and the plot can find each Tervane figure's peer.
#ifndef TERVANE_BENCH_HARNESS_H
#define TERVANE_BENCH_HARNESS_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace bench {

inline constexpr std::size_t kSizes[] = {64, 1024, 16 * 1024, 1024 * 1024};
inline constexpr std::size_t kLargest = 1024 * 1024;
inline constexpr int kScalingThreads = 8;

// kLargest bytes of a fixed pattern, shared by every case (read-only for the
// digests; the ciphers rewrite it in place, which changes nothing they time).
unsigned char* Input();

// A 33-byte key text: 32 printable key bytes and a NUL, so that every key
// size takes its bytes from it. Each call of NextKey changes the first byte:
// every timed call runs under a new key.
struct KeyText {
  char text[33];
  unsigned counter = 0;
  KeyText();
  const char* NextKey();
  const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(text); }
};

// Registers the measurement of `series` at buffer size `size`, one call per
// iteration, timed in the calling thread's CPU time (steadier than wall time
// on a busy machine). `bytes` is what one call processes when that differs
// from `size` (whole blocks only).
void AddCase(const std::string& series, std::size_t size,
             std::function<void(benchmark::State&)> body, std::size_t bytes = 0);

// Registers `series` at `size` on one thread and on kScalingThreads threads
// calling at once, timed in wall time (the figure is calls per second).
void AddScalingCase(const std::string& series, std::size_t size,
                    std::function<void(benchmark::State&)> body);
// The key prefix of the scaling measurements.
inline constexpr char kScalingPrefix[] = "threads:";

// Bytes one call of `series` at `size` processes.
std::size_t BytesPerCall(const std::string& series, std::size_t size);

// A row of the ratio table: the peer's time over Tervane's, at each size.
// The peer column shows `label` when one is given, else the peer's series.
struct Row {
  std::string ours;
  std::string peer;
  std::string label = {};
};
// A row of calls per second on kScalingThreads threads over one thread.
struct ScalingRow {
  std::string series;
};
// A line of the plot: throughput against buffer size.
struct PlotLine {
  int panel;  // index into Panels()
  std::string series;
  int colour;  // same colour for an algorithm and its peer
  bool peer;   // drawn dashed
};

std::vector<Row>& Rows();
std::vector<ScalingRow>& ScalingRows();
std::vector<PlotLine>& PlotLines();
const std::vector<std::string>& Panels();

// The best time per call over the repetitions, in nanoseconds, by (series,
// size, threads): CPU time for the cases, wall time over all threads for the
// scaling cases (whose series carry kScalingPrefix).
using Key = std::tuple<std::string, std::size_t, int>;
using Figures = std::map<Key, double>;

// Times Tervane's encrypt or decrypt of `size` bytes in place, a new key on
// every call.
void MeasureCipher(benchmark::State& state, bool encrypting, uint32_t blockWords, uint32_t keyWords,
                   std::size_t size);

// Ends a case: bytes processed, for the console and JSON reporters.
void Finish(benchmark::State& state, std::size_t size);
// Marks the case failed (a timed call returned 0): no figure is taken from it.
void Fail(benchmark::State& state, const char* what);

void RegisterDigestCases();
void RegisterAesCases();
void RegisterWideBlockCases();

}  // namespace bench

#endif
