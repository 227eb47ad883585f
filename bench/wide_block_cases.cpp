// SPDX-License-Identifier: Apache-2.0
// encrypt and decrypt with 192- and 256-bit blocks and a 256-bit key against
// libmcrypt's Rijndael in CBC mode (module kept open, initialised with a new
// key on every call), in place. The 256-bit block also on kScalingThreads
// threads at once, each thread on its own buffer, key and libmcrypt module.
#include <memory>
#include <string>

#include "harness.h"
#include "peers.h"

namespace bench {
namespace {

void Mcrypt(benchmark::State& state, bool encrypting, uint32_t blockWords, std::size_t size) {
  KeyText key;
  const unsigned char iv[32] = {};
  unsigned char* data = Input();
  peers::McryptRijndael rijndael(4 * blockWords);
  for (auto _ : state) {
    key.NextKey();
    if (!rijndael.Run(encrypting, key.Bytes(), iv, data, size)) {
      state.SkipWithError("libmcrypt Rijndael failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  Finish(state, size);
}

MakeThreadCall McryptThreadCall(bool encrypting, uint32_t blockWords) {
  return [=](std::size_t size) -> ThreadCall {
    struct Own {
      Own(std::size_t size, std::size_t blockBytes) : data(size), rijndael(blockBytes) {}
      ThreadBuffer data;
      KeyText key;
      const unsigned char iv[32] = {};
      peers::McryptRijndael rijndael;
    };
    const auto own = std::make_shared<Own>(size, 4 * blockWords);
    return [=] {
      own->key.NextKey();
      return own->rijndael.Run(encrypting, own->key.Bytes(), own->iv, own->data.data(), size);
    };
  };
}

}  // namespace

void RegisterWideBlockCases() {
  int colour = 0;
  for (bool encrypting : {true, false}) {
    const std::string direction = encrypting ? "encrypt" : "decrypt";
    for (uint32_t blockWords : {6u, 8u}) {
      const std::string bits = std::to_string(32 * blockWords);
      const std::string ours = direction + " " + bits + "-bit block";
      const std::string peer = "mcrypt " + direction + " rijndael-" + bits;
      for (std::size_t size : kSizes) {
        // 24-byte blocks do not divide the sizes: such a call takes the
        // whole blocks that fit, and its throughput counts just those.
        const std::size_t bytes = size / (4 * blockWords) * (4 * blockWords);
        AddCase(
            ours, size,
            [=](benchmark::State& s) { MeasureCipher(s, encrypting, blockWords, 8, bytes); },
            bytes);
        AddCase(
            peer, size, [=](benchmark::State& s) { Mcrypt(s, encrypting, blockWords, bytes); },
            bytes);
      }
      Rows().push_back({ours, peer});
      PlotLines().push_back({3, ours, colour, false});
      PlotLines().push_back({3, peer, colour, true});
      ++colour;
    }
  }
  for (bool encrypting : {true, false}) {
    const std::string direction = encrypting ? "encrypt" : "decrypt";
    AddScalingRow(direction + " 256-bit block", CipherThreadCall(encrypting, 8, 8),
                  "mcrypt " + direction + " rijndael-256", McryptThreadCall(encrypting, 8),
                  kLargest);
  }
}

}  // namespace bench
