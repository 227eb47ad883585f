// Throughput of the library's exports against OpenSSL's implementations of the
// same algorithms, measured in the same run, printed as ratios (> 1 means the
// library is faster). Each figure is the best of several timed trials.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tervane.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per call of fn, best of `trials` runs of enough calls to take ~50 ms.
double SecondsPerCall(const std::function<void()>& fn, int trials = 5) {
  // Calibration: the batch size doubles until one batch takes over 50 ms. For example, a call of 1
  // ms gives batches of 1, 2, 4, 8, 16 and 32 ms, and then 64 ms, which stops the loop with calls
  // = 64.
  int calls = 1;
  for (;;) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) fn();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed > 0.05) break;
    calls *= 2;
  }
  // Each trial times the same batch, and the smallest per-call time is kept. The large starting
  // value means the first trial always replaces it.
  double best = 1e30;
  for (int t = 0; t < trials; ++t) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / calls);
  }
  return best;
}

// Sizes are in decimal megabytes, and both times are seconds per call. For example, 1024 bytes at
// 1e-6 s gives 1024 MB/s. The ratio is peer over ours, so it rises as the library gets faster.
void Report(const char* what, std::size_t size, double ours, double peer) {
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("%-22s %9zu B  tervane %9.1f MB/s  openssl %9.1f MB/s  ratio %.2f\n", what, size,
              mb / ours, mb / peer, peer / ours);
}

// The digest goes into a local buffer that is large enough for any EVP digest. Only the time of
// the call matters here.
void OpenSslDigest(const EVP_MD* md, const uint8_t* data, std::size_t size) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data, size, out, &n, md, nullptr);
}

void OpenSslCbc(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, uint8_t* data,
                std::size_t size) {
  // A new context is created, keyed and freed on every call, so each timed peer call includes its
  // own set-up.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
  // With padding off, the size must be a whole number of 16-byte blocks. Every entry of `sizes` is
  // one.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_EncryptUpdate(ctx, data, &n, data, static_cast<int>(size));
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace

int main() {
  const std::vector<std::size_t> sizes = {64, 1024, 16 * 1024, 1024 * 1024};
  std::vector<uint8_t> data(sizes.back());
  // Every run uses the same byte pattern as the harness's Input(), so the two programs hash
  // identical data.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);

  struct Digest {
    const char* name;
    int(TERVANE_CALL* raw)(const void*, unsigned char*, uint32_t);
    const EVP_MD* md;
  } digests[] = {{"md5", md5hash, EVP_md5()},
                 {"sha1", sha1hash, EVP_sha1()},
                 {"sha512", sha512hash, EVP_sha512()}};
  for (const Digest& d : digests) {
    for (std::size_t size : sizes) {
      // 64 bytes holds the largest output here, the SHA-512 digest.
      uint8_t out[64];
      // An untimed first call checks that the export works. Status 1 means success. On any other
      // status, the remaining sizes of that digest are skipped.
      if (d.raw(data.data(), out, static_cast<uint32_t>(size)) != 1) {
        std::printf("%-22s unavailable (status %08x)\n", d.name, tervane_get_last_error());
        break;
      }
      const double ours =
          SecondsPerCall([&] { d.raw(data.data(), out, static_cast<uint32_t>(size)); });
      const double peer = SecondsPerCall([&] { OpenSslDigest(d.md, data.data(), size); });
      Report(d.name, size, ours, peer);
    }
  }

  // 32 printable key characters and a NUL terminator. The OpenSSL side reads 16 or 32 of them as
  // raw key bytes.
  char key[33] = "0123456789abcdef0123456789abcdef";
  // Zero IV of 32 bytes, which is large enough for any block width. Only the first 16 bytes matter
  // to AES.
  uint8_t iv[32] = {};
  struct Cipher {
    const char* name;
    uint32_t keyWords;
    const EVP_CIPHER* cipher;
  } ciphers[] = {{"aes-128-cbc encrypt", 4, EVP_aes_128_cbc()},
                 {"aes-256-cbc encrypt", 8, EVP_aes_256_cbc()}};
  for (const Cipher& c : ciphers) {
    for (std::size_t size : sizes) {
      // A block of 4 words is 128 bits, the AES block, so the library's output is directly
      // comparable with the EVP CBC cipher. Both sides rewrite `data` in place, so each call works
      // on the previous call's output at the same size.
      if (encrypt(data.data(), 4, c.keyWords, iv, key, static_cast<uint32_t>(size)) != 1) {
        std::printf("%-22s unavailable (status %08x)\n", c.name, tervane_get_last_error());
        break;
      }
      const double ours = SecondsPerCall(
          [&] { encrypt(data.data(), 4, c.keyWords, iv, key, static_cast<uint32_t>(size)); });
      const double peer = SecondsPerCall([&] {
        OpenSslCbc(c.cipher, reinterpret_cast<const uint8_t*>(key), iv, data.data(), size);
      });
      Report(c.name, size, ours, peer);
    }
  }
  return 0;
}
