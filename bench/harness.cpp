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
             std::function<void(benchmark::State&)> body, int threads, std::size_t bytes) {
  if (bytes != 0) ByteCounts()[{series, size}] = bytes;
  const std::string name = series + "/" + std::to_string(size);
  benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), body);
  b->UseRealTime();
  if (threads > 1) b->Threads(threads);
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
