// SPDX-License-Identifier: Apache-2.0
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

// One thread's calls in a thread-scaling case. MakeThreadCall runs on the
// thread that will make the calls and gives it its own buffers, key and peer
// state; each call of the ThreadCall it returns makes one library or peer call
// and says whether it succeeded.
using ThreadCall = std::function<bool()>;
using MakeThreadCall = std::function<ThreadCall(std::size_t size)>;

// Registers a row of the thread table: `ours` and `peer` at `size`, each on
// one thread and on kScalingThreads threads calling at once. A run counts the
// calls of all its threads over the wall time from the moment the last thread
// is ready (after its warm-up calls) to the moment the last one is done.
void AddScalingRow(const std::string& ours, const MakeThreadCall& makeOurs, const std::string& peer,
                   const MakeThreadCall& makePeer, std::size_t size);
// The key prefix of the scaling measurements: "threads:<series>/<size>".
inline constexpr char kScalingPrefix[] = "threads:";
// The shortest timed span of one scaling run, in seconds; main sets it from
// --benchmark_min_time before the cases are registered.
void SetScalingMinTime(double seconds);

// `size` bytes of the input pattern, for one thread alone: 64-byte aligned and
// padded to whole cache lines, so that no two threads' buffers share a line.
class ThreadBuffer {
 public:
  explicit ThreadBuffer(std::size_t size);
  unsigned char* data() { return data_; }

 private:
  std::vector<unsigned char> storage_;
  unsigned char* data_;
};

// Bytes one call of `series` at `size` processes.
std::size_t BytesPerCall(const std::string& series, std::size_t size);

// A row of the ratio table: the peer's time over Tervane's, at each size.
// The peer column shows `label` when one is given, else the peer's series.
struct Row {
  std::string ours;
  std::string peer;
  std::string label = {};
};
// A row of the thread table: calls per second on kScalingThreads threads
// over one thread, for a Tervane series and for its peer, at one size.
struct ScalingRow {
  std::string ours;
  std::string peer;
  std::size_t size;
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
// size, threads): CPU time for the cases; for the scaling cases (whose series
// carry kScalingPrefix) the run's wall-time span over the calls of all its
// threads, so that its inverse is calls per second.
using Key = std::tuple<std::string, std::size_t, int>;
using Figures = std::map<Key, double>;

// Times Tervane's encrypt or decrypt of `size` bytes in place, a new key on
// every call.
void MeasureCipher(benchmark::State& state, bool encrypting, uint32_t blockWords, uint32_t keyWords,
                   std::size_t size);
// The same calls for a thread-scaling case, on the thread's own buffer and key.
MakeThreadCall CipherThreadCall(bool encrypting, uint32_t blockWords, uint32_t keyWords);

// Ends a case: bytes processed, for the console and JSON reporters.
void Finish(benchmark::State& state, std::size_t size);
// Marks the case failed (a timed call returned 0): no figure is taken from it.
void Fail(benchmark::State& state, const char* what);

void RegisterDigestCases();
void RegisterAesCases();
void RegisterWideBlockCases();

}  // namespace bench

#endif
