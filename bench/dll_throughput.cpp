// SPDX-License-Identifier: Apache-2.0
// dll_throughput: MB/s of the library at 1 MiB per call for each digest,
// AES-256-CBC and the 256-bit block (256-bit key), each direction. Plain
// C++ and the library only, so the same program runs natively on linux and
// under Wine for the Windows DLLs (scripts/bench.sh --dll puts them side by
// side). Each figure is the best of five trials of about 0.1 s.
//   dll_throughput [--quick]   (--quick: one call of each, for a smoke run)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "tervane.h"

namespace {

constexpr uint32_t kSize = 1024 * 1024;

// Calls fn until `seconds` have passed; returns calls per second, or a
// negative value if a call failed.
double CallsPerSecond(const std::function<int()>& fn, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  long calls = 0;
  double elapsed = 0;
  do {
    if (fn() != 1) return -1;
    ++calls;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(calls) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  std::vector<unsigned char> data(kSize);
  for (uint32_t i = 0; i < kSize; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  unsigned char out[64];
  unsigned char iv[32] = {};
  char key[33] = "Kq7#vRt2mZ0pLx9sWc4bNd8hFj6gYe3a";
  unsigned char* d = data.data();

  struct Case {
    const char* name;
    std::function<int()> call;
  } const cases[] = {
      {"md5hash", [&] { return md5hash(d, out, kSize); }},
      {"sha1hash", [&] { return sha1hash(d, out, kSize); }},
      {"sha512hash", [&] { return sha512hash(d, out, kSize); }},
      {"encrypt AES-256", [&] { return encrypt(d, 4, 8, iv, key, kSize); }},
      {"decrypt AES-256", [&] { return decrypt(d, 4, 8, iv, key, kSize); }},
      {"encrypt 256-bit block", [&] { return encrypt(d, 8, 8, iv, key, kSize); }},
      {"decrypt 256-bit block", [&] { return decrypt(d, 8, 8, iv, key, kSize); }},
  };
  int status = 0;
  for (const Case& c : cases) {
    double best = 0;
    for (int trial = 0; trial < (quick ? 1 : 5); ++trial) {
      const double rate = CallsPerSecond(c.call, quick ? 0 : 0.1);
      if (rate < 0) {
        best = -1;
        break;
      }
      if (rate > best) best = rate;
    }
    if (best < 0) {
      std::printf("%-22s failed\n", c.name);
      status = 1;
    } else {
      std::printf("%-22s %8.1f MB/s\n", c.name, best * kSize / 1e6);
    }
  }
  return status;
}
