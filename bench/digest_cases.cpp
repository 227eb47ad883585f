// SPDX-License-Identifier: Apache-2.0
// The six digest exports against OpenSSL: its low-level one-shot and
// EVP_Digest with a fetched digest, at every size; the hex exports against
// the low-level one-shot followed by a table hex encoding, and against
// their raw twins (the text should cost next to nothing); md5hash, sha1hash
// and sha512hash beside a peer also on kScalingThreads threads at once; and
// 1 MiB through the incremental exports in 4 KiB updates against one call.
#include <memory>
#include <string>

#include "harness.h"
#include "peers.h"
#include "tervane.h"

namespace bench {
namespace {

// The series names in this record are the keys that AddCase, Rows and PlotLines use to pair each
// export with its peers. The function pointers are the library's raw and hex exports.
struct DigestAlgorithm {
  peers::Digest digest;
  const char* hashExport;
  const char* digestExport;
  int (*hash)(const void*, unsigned char*, uint32_t);
  int (*hex)(const void*, char*, uint32_t);
  const char* lowLevelPeer;
  const char* hexPeer;
  const char* evpPeer;
};

// Output is unsigned char for raw digests and char for hex text. The 129 elements fit either 64
// raw bytes or 128 hex digits plus a NUL.
template <typename Output, typename Call>
void Measure(benchmark::State& state, std::size_t size, const char* what, Call call) {
  Output output[129];
  const unsigned char* source = Input();
  for (auto _ : state) {
    // Every call form is adapted to return 1 on success. On the first failure the case is marked
    // failed and the loop stops.
    if (call(source, output, static_cast<uint32_t>(size)) != 1) {
      Fail(state, what);
      break;
    }
    // Keeps the compiler from treating the digest as unused and dropping the call.
    benchmark::DoNotOptimize(output);
  }
  Finish(state, size);
}

constexpr uint32_t kPiece = 4096;

// begin, length / kPiece updates, finish; 1 or 0 as the exports return.
int StreamDigest(peers::Digest digest, const unsigned char* source, uint32_t length,
                 unsigned char* output) {
  // Any digest other than MD5 or SHA-1 maps to SHA-512.
  const uint32_t algorithm = digest == peers::Digest::kMd5    ? TERVANE_MD5
                             : digest == peers::Digest::kSha1 ? TERVANE_SHA1
                                                              : TERVANE_SHA512;
  tervane_digest_state state;
  if (tervane_digest_begin(&state, algorithm) != 1) return 0;
  // For 1 MiB this makes 256 updates of 4096 bytes. A length of 5000 would give 4096 then 904, and
  // a length of 0 skips the updates entirely.
  for (uint32_t at = 0; at < length; at += kPiece) {
    const uint32_t n = length - at < kPiece ? length - at : kPiece;
    if (tervane_digest_update(&state, source + at, n) != 1) return 0;
  }
  // The capacity passed is the largest digest size, whatever the algorithm. Measure's 129-byte
  // output covers it.
  return tervane_digest_finish(&state, output, TERVANE_SHA512_SIZE);
}

// A thread's own input and output for the thread rows.
struct DigestThread {
  // Each thread gets its own padded, aligned buffer, and its own 64-byte output, so threads never
  // share a cache line.
  explicit DigestThread(std::size_t size) : input(size) {}
  ThreadBuffer input;
  unsigned char output[64];
};

// The outer lambda runs once per thread. The shared_ptr keeps that thread's buffers alive in every
// copy of the returned ThreadCall.
MakeThreadCall HashThreadCall(int (*hash)(const void*, unsigned char*, uint32_t)) {
  return [hash](std::size_t size) -> ThreadCall {
    const auto own = std::make_shared<DigestThread>(size);
    return [hash, own, size] {
      const int ok = hash(own->input.data(), own->output, static_cast<uint32_t>(size));
      benchmark::DoNotOptimize(own->output);
      return ok == 1;
    };
  };
}

// `evp` chooses the peer. EvpDigest reports failure, while the low-level path returns nothing and
// is counted as success.
MakeThreadCall PeerThreadCall(peers::Digest digest, bool evp) {
  return [digest, evp](std::size_t size) -> ThreadCall {
    const auto own = std::make_shared<DigestThread>(size);
    return [digest, evp, own, size] {
      bool ok = true;
      if (evp) {
        ok = peers::EvpDigest(digest, own->input.data(), size, own->output);
      } else {
        peers::LowLevelDigest(digest, own->input.data(), size, own->output);
      }
      benchmark::DoNotOptimize(own->output);
      return ok;
    };
  };
}

}  // namespace

void RegisterDigestCases() {
  // Static storage is needed because the registered lambdas capture `a` by reference and run only
  // after this function has returned.
  static const DigestAlgorithm algorithms[] = {
      {peers::Digest::kMd5, "md5hash", "md5digest", md5hash, md5digest, "MD5()",
       "MD5() + hex table", "EVP_Digest MD5"},
      {peers::Digest::kSha1, "sha1hash", "sha1digest", sha1hash, sha1digest,
       "SHA1_Init/Update/Final", "SHA1_Init/Update/Final + hex table", "EVP_Digest SHA1"},
      {peers::Digest::kSha512, "sha512hash", "sha512digest", sha512hash, sha512digest,
       "SHA512_Init/Update/Final", "SHA512_Init/Update/Final + hex table", "EVP_Digest SHA512"},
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
      // The low-level peers return nothing, so their adapters always report 1. The EVP adapter
      // below maps its bool to 1 or 0.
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
      // Each case is named "<series>/<size>" by AddCase, which is how Rows later finds both sides
      // at every size.
      AddCase(a.hashExport, size, hash);
      AddCase(a.digestExport, size, hex);
      AddCase(a.lowLevelPeer, size, lowLevel);
      AddCase(a.hexPeer, size, lowLevelHex);
      AddCase(a.evpPeer, size, evp);
    }
    // The raw export is paired with both the low-level and the EVP peer. The hex export is paired
    // with the low-level digest plus hex table.
    Rows().push_back({a.hashExport, a.lowLevelPeer});
    Rows().push_back({a.hashExport, a.evpPeer});
    Rows().push_back({a.digestExport, a.hexPeer});
    // Comparing the hex export with its own raw twin isolates the cost of producing text. The
    // label shows the raw export's name in backticks.
    Rows().push_back(
        {a.digestExport, a.hashExport, std::string("`") + a.hashExport + "` (raw twin)"});
    // The same 1 MiB through the incremental interface in 4 KiB updates,
    // against one call of the one-shot export.
    const std::string streamed = std::string(a.hashExport) + " in 4 KiB updates";
    // The streamed case is registered only at kLargest. Its failure message names the update
    // export.
    AddCase(streamed, kLargest, [&a](benchmark::State& state) {
      Measure<unsigned char>(state, kLargest, "tervane_digest_update",
                             [&a](const unsigned char* s, unsigned char* out, uint32_t n) {
                               return StreamDigest(a.digest, s, n, out);
                             });
    });
    // The streamed figure is set against the one-shot export at the same 1 MiB.
    Rows().push_back({streamed, a.hashExport});
    // Panel 0 is the digest panel of Panels(). The peer line shares the colour and is drawn
    // dashed.
    PlotLines().push_back({0, a.hashExport, colour, false});
    PlotLines().push_back({0, a.lowLevelPeer, colour, true});
    ++colour;
  }

  // MD5 and SHA-1 are scaled against the low-level peers at 1 MiB only. SHA-512 is scaled against
  // the EVP peer at both 1 KiB and 1 MiB.
  AddScalingRow("md5hash", HashThreadCall(md5hash), "MD5()",
                PeerThreadCall(peers::Digest::kMd5, false), kLargest);
  AddScalingRow("sha1hash", HashThreadCall(sha1hash), "SHA1_Init/Update/Final",
                PeerThreadCall(peers::Digest::kSha1, false), kLargest);
  for (std::size_t size : {std::size_t{1024}, kLargest}) {
    AddScalingRow("sha512hash", HashThreadCall(sha512hash), "EVP_Digest SHA512",
                  PeerThreadCall(peers::Digest::kSha512, true), size);
  }
}

}  // namespace bench
