// encrypt and decrypt with 192- and 256-bit blocks and a 256-bit key against
// libmcrypt's Rijndael in CBC mode (module kept open, initialised with a new
// key on every call), in place.
#include <memory>
#include <string>

#include "harness.h"
#include "peers.h"
#include "tervane.h"

namespace bench {
namespace {

void Tervane(benchmark::State& state, bool encrypting, uint32_t blockWords, std::size_t size) {
  KeyText key;
  unsigned char iv[32] = {};
  unsigned char* data = Input();
  const char* what = encrypting ? "encrypt" : "decrypt";
  for (auto _ : state) {
    const int ok =
        encrypting ? encrypt(data, blockWords, 8, iv, key.NextKey(), static_cast<uint32_t>(size))
                   : decrypt(data, blockWords, 8, iv, key.NextKey(), static_cast<uint32_t>(size));
    if (ok != 1) {
      Fail(state, what);
      break;
    }
    benchmark::ClobberMemory();
  }
  Finish(state, size);
}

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
            ours, size, [=](benchmark::State& s) { Tervane(s, encrypting, blockWords, bytes); }, 1,
            bytes);
        AddCase(
            peer, size, [=](benchmark::State& s) { Mcrypt(s, encrypting, blockWords, bytes); }, 1,
            bytes);
      }
      Rows().push_back({ours, peer});
      PlotLines().push_back({3, ours, colour, false});
      PlotLines().push_back({3, peer, colour, true});
      ++colour;
    }
  }
}

}  // namespace bench
