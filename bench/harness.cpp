#include "harness.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "tervane.h"

namespace bench {

unsigned char* Input() {
  static const std::unique_ptr<unsigned char[]> buffer = [] {
    std::unique_ptr<unsigned char[]> b(new unsigned char[kLargest]);
    for (std::size_t i = 0; i < kLargest; ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
    return b;
  }();
  return buffer.get();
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

void AddScalingCase(const std::string& series, std::size_t size,
                    std::function<void(benchmark::State&)> body) {
  const std::string name = kScalingPrefix + series + "/" + std::to_string(size);
  benchmark::RegisterBenchmark(name.c_str(), body)
      ->Threads(1)
      ->Threads(kScalingThreads)
      ->UseRealTime();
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
