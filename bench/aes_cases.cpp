// SPDX-License-Identifier: Apache-2.0
// encrypt and decrypt with a 128-bit block (AES-128/192/256-CBC) against
// OpenSSL: a fresh EVP_CIPHER_CTX with a fetched cipher, keyed on every call,
// in place. Both sides take a new key on every call. AES-256 also on
// kScalingThreads threads at once, each thread on its own buffer and key.
#include <memory>
#include <string>

#include "harness.h"
#include "peers.h"

namespace bench {
namespace {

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

MakeThreadCall OpenSslThreadCall(bool encrypting, uint32_t keyWords) {
  return [=](std::size_t size) -> ThreadCall {
    struct Own {
      explicit Own(std::size_t size) : data(size) {}
      ThreadBuffer data;
      KeyText key;
      const unsigned char iv[16] = {};
    };
    const auto own = std::make_shared<Own>(size);
    return [=] {
      own->key.NextKey();
      return peers::EvpAesCbc(4 * keyWords, encrypting, own->key.Bytes(), own->iv, own->data.data(),
                              size);
    };
  };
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
        AddCase(ours, size,
                [=](benchmark::State& s) { MeasureCipher(s, encrypting, 4, keyWords, size); });
        AddCase(peer, size, [=](benchmark::State& s) { OpenSsl(s, encrypting, keyWords, size); });
      }
      Rows().push_back({ours, peer});
      const int panel = encrypting ? 1 : 2;
      PlotLines().push_back({panel, ours, colour, false});
      PlotLines().push_back({panel, peer, colour, true});
      ++colour;
    }
  }
  for (bool encrypting : {true, false}) {
    const std::string direction = encrypting ? "encrypt" : "decrypt";
    for (std::size_t size : {std::size_t{1024}, kLargest}) {
      AddScalingRow(direction + " AES-256", CipherThreadCall(encrypting, 4, 8),
                    "EVP " + direction + " AES-256-CBC", OpenSslThreadCall(encrypting, 8), size);
    }
  }
}

}  // namespace bench
