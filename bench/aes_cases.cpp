// encrypt and decrypt with a 128-bit block (AES-128/192/256-CBC) against
// OpenSSL: a fresh EVP_CIPHER_CTX with a fetched cipher, keyed on every call,
// in place. Both sides take a new key on every call.
#include <string>

#include "harness.h"
#include "peers.h"
#include "tervane.h"

namespace bench {
namespace {

void Tervane(benchmark::State& state, bool encrypting, uint32_t keyWords, std::size_t size) {
  KeyText key;
  unsigned char iv[16] = {};
  unsigned char* data = Input();
  const char* what = encrypting ? "encrypt" : "decrypt";
  for (auto _ : state) {
    const int ok = encrypting
                       ? encrypt(data, 4, keyWords, iv, key.NextKey(), static_cast<uint32_t>(size))
                       : decrypt(data, 4, keyWords, iv, key.NextKey(), static_cast<uint32_t>(size));
    if (ok != 1) {
      Fail(state, what);
      break;
    }
    benchmark::ClobberMemory();
  }
  Finish(state, size);
}

void OpenSsl(benchmark::State& state, bool encrypting, uint32_t keyWords, std::size_t size) {
  KeyText key;
  const unsigned char iv[16] = {};
  unsigned char* data = Input();
  for (auto _ : state) {
    key.NextKey();
    if (!peers::EvpAesCbc(4 * keyWords, encrypting, key.Bytes(), iv, data, size)) {
      state.SkipWithError("EVP AES-CBC failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  Finish(state, size);
}

}  // namespace

void RegisterAesCases() {
  for (bool encrypting : {true, false}) {
    const std::string direction = encrypting ? "encrypt" : "decrypt";
    int colour = 0;
    for (uint32_t keyWords : {4u, 6u, 8u}) {
      const std::string bits = std::to_string(32 * keyWords);
      const std::string ours = direction + " AES-" + bits;
      const std::string peer = "EVP " + direction + " AES-" + bits + "-CBC";
      for (std::size_t size : kSizes) {
        AddCase(ours, size, [=](benchmark::State& s) { Tervane(s, encrypting, keyWords, size); });
        AddCase(peer, size, [=](benchmark::State& s) { OpenSsl(s, encrypting, keyWords, size); });
      }
      Rows().push_back({ours, peer});
      const int panel = encrypting ? 1 : 2;
      PlotLines().push_back({panel, ours, colour, false});
      PlotLines().push_back({panel, peer, colour, true});
      ++colour;
    }
  }
}

}  // namespace bench
