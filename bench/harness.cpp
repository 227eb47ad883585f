// SPDX-License-Identifier: Apache-2.0
#include "harness.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "tervane.h"

namespace bench {

namespace {

void FillPattern(unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
}

}  // namespace

unsigned char* Input() {
  static const std::unique_ptr<unsigned char[]> buffer = [] {
    std::unique_ptr<unsigned char[]> b(new unsigned char[kLargest]);
    FillPattern(b.get(), kLargest);
    return b;
  }();
  return buffer.get();
}

ThreadBuffer::ThreadBuffer(std::size_t size) : storage_((size + 63) / 64 * 64 + 64) {
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
  data_ = storage_.data() + (64 - address % 64) % 64;
  // Written here, so its pages are in place before anything is timed.
  FillPattern(data_, size);
}

KeyText::KeyText() { std::memcpy(text, "Kq7#vRt2mZ0pLx9sWc4bNd8hFj6gYe3a", sizeof text); }

const char* KeyText::NextKey() {
  text[0] = static_cast<char>('A' + (counter++ & 31));
  return text;
}

namespace {

std::map<std::pair<std::string, std::size_t>, std::size_t>& ByteCounts() {
  static std::map<std::pair<std::string, std::size_t>, std::size_t> counts;
  return counts;
}

}  // namespace

std::size_t BytesPerCall(const std::string& series, std::size_t size) {
  const auto found = ByteCounts().find({series, size});
  return found == ByteCounts().end() ? size : found->second;
}

void AddCase(const std::string& series, std::size_t size,
             std::function<void(benchmark::State&)> body, std::size_t bytes) {
  if (bytes != 0) ByteCounts()[{series, size}] = bytes;
  const std::string name = series + "/" + std::to_string(size);
  benchmark::RegisterBenchmark(name.c_str(), body);
}

namespace {

using Clock = std::chrono::steady_clock;

double scalingMinTime = 0.1;

// Lines up the threads of one scaling run: Wait returns, on every thread, the
// moment the last of `threads` threads arrived. One object serves every run of
// a case (Google Benchmark runs one at a time), round after round.
class ThreadLineUp {
 public:
  // `spin`: wait without sleeping, so that all threads leave within a moment
  // of each other (before the timed calls); otherwise sleep between looks.
  Clock::time_point Wait(int threads, bool spin) {
    const unsigned round = round_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads) {
      arrived_.store(0, std::memory_order_relaxed);
      at_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      round_.store(round + 1, std::memory_order_release);
    } else {
      while (round_.load(std::memory_order_acquire) == round) {
        if (spin) {
          std::this_thread::yield();
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      }
    }
    // No thread can complete the next round before this one has read it.
    return Clock::time_point(Clock::duration(at_.load(std::memory_order_relaxed)));
  }

 private:
  std::atomic<int> arrived_{0};
  std::atomic<unsigned> round_{0};
  std::atomic<Clock::rep> at_{0};
};

// Each of a run's threads is new (Google Benchmark starts them per run), so
// each first makes untimed calls: the library's and the peer's per-thread
// set-up and the thread's caches are then behind it.
bool WarmUp(const ThreadCall& call) {
  const auto start = Clock::now();
  for (int calls = 0; calls < 2 || Clock::now() - start < std::chrono::milliseconds(2); ++calls) {
    if (!call()) return false;
  }
  return true;
}

void RunScaling(benchmark::State& state, ThreadLineUp& lineUp, const MakeThreadCall& make,
                const std::string& series, bool tervane, std::size_t size) {
  const ThreadCall call = make(size);
  const auto fail = [&] {
    if (tervane) {
      Fail(state, series.c_str());
    } else {
      state.SkipWithError((series + " failed").c_str());
    }
  };
  // A thread that fails still takes its part in the line-ups and the loop
  // (which a skipped state leaves at once), so the others are not left waiting.
  if (!WarmUp(call)) fail();
  const Clock::time_point start = lineUp.Wait(state.threads(), true);
  for (auto _ : state) {
    if (!call()) {
      fail();
      break;
    }
    benchmark::ClobberMemory();
  }
  const Clock::time_point stop = lineUp.Wait(state.threads(), false);
  // Every thread reports the whole span; Google Benchmark averages the
  // threads' times and divides by the calls of all threads.
  state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  Finish(state, size);
}

void AddScalingCase(const std::string& series, std::size_t size, const MakeThreadCall& make,
                    bool tervane) {
  const std::string name = kScalingPrefix + series + "/" + std::to_string(size);
  auto lineUp = std::make_shared<ThreadLineUp>();
  benchmark::RegisterBenchmark(name.c_str(),
                               [lineUp, make, series, tervane, size](benchmark::State& state) {
                                 RunScaling(state, *lineUp, make, series, tervane, size);
                               })
      ->Threads(1)
      ->Threads(kScalingThreads)
      ->UseManualTime()
      ->MinTime(scalingMinTime);
}

}  // namespace

void SetScalingMinTime(double seconds) { scalingMinTime = seconds; }

void AddScalingRow(const std::string& ours, const MakeThreadCall& makeOurs, const std::string& peer,
                   const MakeThreadCall& makePeer, std::size_t size) {
  AddScalingCase(ours, size, makeOurs, true);
  AddScalingCase(peer, size, makePeer, false);
  ScalingRows().push_back({ours, peer, size});
}

std::vector<Row>& Rows() {
  static std::vector<Row> rows;
  return rows;
}

std::vector<ScalingRow>& ScalingRows() {
  static std::vector<ScalingRow> rows;
  return rows;
}

std::vector<PlotLine>& PlotLines() {
  static std::vector<PlotLine> lines;
  return lines;
}

const std::vector<std::string>& Panels() {
  static const std::vector<std::string> panels = {
      "Digests (raw output)", "AES-CBC encrypt, new key each call",
      "AES-CBC decrypt, new key each call", "Rijndael 192/256-bit blocks, 256-bit key"};
  return panels;
}

void MeasureCipher(benchmark::State& state, bool encrypting, uint32_t blockWords, uint32_t keyWords,
                   std::size_t size) {
  KeyText key;
  unsigned char iv[32] = {};
  unsigned char* data = Input();
  const uint32_t length = static_cast<uint32_t>(size);
  for (auto _ : state) {
    const int ok = encrypting ? encrypt(data, blockWords, keyWords, iv, key.NextKey(), length)
                              : decrypt(data, blockWords, keyWords, iv, key.NextKey(), length);
    if (ok != 1) {
      Fail(state, encrypting ? "encrypt" : "decrypt");
      break;
    }
    benchmark::ClobberMemory();
  }
  Finish(state, size);
}

MakeThreadCall CipherThreadCall(bool encrypting, uint32_t blockWords, uint32_t keyWords) {
  return [=](std::size_t size) -> ThreadCall {
    struct Own {
      explicit Own(std::size_t size) : data(size) {}
      ThreadBuffer data;
      KeyText key;
      unsigned char iv[32] = {};
    };
    const auto own = std::make_shared<Own>(size);
    const uint32_t length = static_cast<uint32_t>(size);
    return [=] {
      const int ok = encrypting ? encrypt(own->data.data(), blockWords, keyWords, own->iv,
                                          own->key.NextKey(), length)
                                : decrypt(own->data.data(), blockWords, keyWords, own->iv,
                                          own->key.NextKey(), length);
      return ok == 1;
    };
  };
}

void Finish(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void Fail(benchmark::State& state, const char* what) {
  char message[96];
  std::snprintf(message, sizeof message, "%s failed (last Tervane status %08x)", what,
                static_cast<unsigned>(tervane_get_last_error()));
  state.SkipWithError(message);
}

}  // namespace bench
