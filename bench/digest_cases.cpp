// The six digest exports against OpenSSL: its low-level one-shot and
// EVP_Digest with a fetched digest, at every size; the hex exports against
// the low-level one-shot followed by a table hex encoding, and against
// their raw twins (the text should cost next to nothing); md5hash and
// sha1hash (and their low-level peers) also on kScalingThreads threads at
// once.
#include <string>

#include "harness.h"
#include "peers.h"
#include "tervane.h"

namespace bench {
namespace {

struct DigestAlgorithm {
  peers::Digest digest;
  const char* hashExport;
  const char* digestExport;
  int (*hash)(const void*, unsigned char*, uint32_t);
  int (*hex)(const void*, char*, uint32_t);
  const char* lowLevelPeer;
  const char* hexPeer;
  const char* evpPeer;
  bool scaling;
};

template <typename Output, typename Call>
void Measure(benchmark::State& state, std::size_t size, const char* what, Call call) {
  Output output[129];
  const unsigned char* source = Input();
  for (auto _ : state) {
    if (call(source, output, static_cast<uint32_t>(size)) != 1) {
      Fail(state, what);
      break;
    }
    benchmark::DoNotOptimize(output);
  }
  Finish(state, size);
}

}  // namespace

void RegisterDigestCases() {
  static const DigestAlgorithm algorithms[] = {
      {peers::Digest::kMd5, "md5hash", "md5digest", md5hash, md5digest, "MD5()",
       "MD5() + hex table", "EVP_Digest MD5", true},
      {peers::Digest::kSha1, "sha1hash", "sha1digest", sha1hash, sha1digest,
       "SHA1_Init/Update/Final", "SHA1_Init/Update/Final + hex table", "EVP_Digest SHA1", true},
      {peers::Digest::kSha512, "sha512hash", "sha512digest", sha512hash, sha512digest,
       "SHA512_Init/Update/Final", "SHA512_Init/Update/Final + hex table", "EVP_Digest SHA512",
       false},
  };
  int colour = 0;
  for (const DigestAlgorithm& a : algorithms) {
    for (std::size_t size : kSizes) {
      auto hash = [&a, size](benchmark::State& state) {
        Measure<unsigned char>(state, size, a.hashExport, a.hash);
      };
      auto hex = [&a, size](benchmark::State& state) {
        Measure<char>(state, size, a.digestExport, a.hex);
      };
      auto lowLevel = [&a, size](benchmark::State& state) {
        Measure<unsigned char>(state, size, a.lowLevelPeer,
                               [&a](const unsigned char* s, unsigned char* out, uint32_t n) {
                                 peers::LowLevelDigest(a.digest, s, n, out);
                                 return 1;
                               });
      };
      auto lowLevelHex = [&a, size](benchmark::State& state) {
        Measure<char>(state, size, a.hexPeer, [&a](const unsigned char* s, char* out, uint32_t n) {
          peers::LowLevelDigestHex(a.digest, s, n, out);
          return 1;
        });
      };
      auto evp = [&a, size](benchmark::State& state) {
        Measure<unsigned char>(state, size, a.evpPeer,
                               [&a](const unsigned char* s, unsigned char* out, uint32_t n) {
                                 return peers::EvpDigest(a.digest, s, n, out) ? 1 : 0;
                               });
      };
      AddCase(a.hashExport, size, hash);
      AddCase(a.digestExport, size, hex);
      AddCase(a.lowLevelPeer, size, lowLevel);
      AddCase(a.hexPeer, size, lowLevelHex);
      AddCase(a.evpPeer, size, evp);
      if (a.scaling && size == kLargest) {
        AddScalingCase(a.hashExport, size, hash);
        AddScalingCase(a.lowLevelPeer, size, lowLevel);
      }
    }
    Rows().push_back({a.hashExport, a.lowLevelPeer});
    Rows().push_back({a.hashExport, a.evpPeer});
    Rows().push_back({a.digestExport, a.hexPeer});
    Rows().push_back(
        {a.digestExport, a.hashExport, std::string("`") + a.hashExport + "` (raw twin)"});
    if (a.scaling) {
      ScalingRows().push_back({a.hashExport});
      ScalingRows().push_back({a.lowLevelPeer});
    }
    PlotLines().push_back({0, a.hashExport, colour, false});
    PlotLines().push_back({0, a.lowLevelPeer, colour, true});
    ++colour;
  }
}

}  // namespace bench
