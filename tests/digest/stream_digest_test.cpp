// SPDX-License-Identifier: Apache-2.0
// The incremental digests as a host uses them: every way of cutting a
// message into pieces gives the one-shot digest, on whichever path the run
// takes (the suite runs once per path, see CMakeLists.txt); empty input has
// its digest; and a state that is not a live one, or arguments that are
// not usable, get a status and leave the state as the rules say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/hex.h"
#include "support/host.h"
#include "support/threads.h"
#include "tervane.h"

#if defined(TERVANE_HAVE_OPENSSL)
#include <openssl/evp.h>
#endif

namespace tervane::test {
namespace {

using RawExport = int(TERVANE_CALL*)(const void*, unsigned char*, uint32_t);

struct Algorithm {
  const char* name;
  uint32_t id;
  RawExport oneShot;
  std::size_t size;
  const char* emptyDigest;  // of no bytes at all, as the coreutils tools print it
};

const Algorithm kAlgorithms[] = {
    {"md5", TERVANE_MD5, md5hash, TERVANE_MD5_SIZE, "d41d8cd98f00b204e9800998ecf8427e"},
    {"sha1", TERVANE_SHA1, sha1hash, TERVANE_SHA1_SIZE, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"sha512", TERVANE_SHA512, sha512hash, TERVANE_SHA512_SIZE,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c"
     "2f63b931bd47417a81a538327af927da3e"},
};

std::string OneShot(const Algorithm& algorithm, const uint8_t* bytes, std::size_t length) {
  if (length == 0) return algorithm.emptyDigest;
  std::vector<uint8_t> digest(algorithm.size);
  EXPECT_EQ(algorithm.oneShot(bytes, digest.data(), static_cast<uint32_t>(length)), 1);
  return ToHex(digest);
}

std::string Finish(tervane_digest_state* state, const Algorithm& algorithm) {
  std::vector<uint8_t> digest(algorithm.size);
  if (tervane_digest_finish(state, digest.data(), static_cast<uint32_t>(digest.size())) != 1) {
    return "finish failed: " + std::to_string(LastStatus());
  }
  return ToHex(digest);
}

// Every message of 0 to 1,100 bytes cut in two at every point, and the
// same messages in pieces of every size up to a SHA-512 block and two: the
// pieces fill, cross and end at each offset of the block buffer. Where
// calls are slow (Wine, the emulator) a sample: every length up to 140 and
// those at the block edges above, in pieces around the block sizes.
TEST(StreamDigest, EverySplitGivesTheOneShotDigest) {
  const bool sample = CallsAreSlow();
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= (sample ? 140 : 1100); ++length) lengths.push_back(length);
  if (sample) lengths.insert(lengths.end(), {255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 1100});
  std::vector<std::size_t> pieces;
  for (std::size_t piece = 1; piece <= 130; ++piece) {
    if (!sample || piece <= 3 || (piece >= 63 && piece <= 65) || piece >= 127) {
      pieces.push_back(piece);
    }
  }
  const std::vector<uint8_t> message = Pattern(1100);
  for (const Algorithm& algorithm : kAlgorithms) {
    for (std::size_t length : lengths) {
      const std::string expected = OneShot(algorithm, message.data(), length);
      for (std::size_t cut = 0; cut <= length; ++cut) {
        tervane_digest_state state;
        ASSERT_EQ(tervane_digest_begin(&state, algorithm.id), 1);
        ASSERT_EQ(tervane_digest_update(&state, message.data(), static_cast<uint32_t>(cut)), 1);
        ASSERT_EQ(tervane_digest_update(&state, message.data() + cut,
                                        static_cast<uint32_t>(length - cut)),
                  1);
        ASSERT_EQ(Finish(&state, algorithm), expected)
            << algorithm.name << " of " << length << " bytes cut at " << cut;
      }
      for (std::size_t piece : pieces) {
        if (piece > length || (sample && length > 140 && piece < 63)) continue;
        tervane_digest_state state;
        ASSERT_EQ(tervane_digest_begin(&state, algorithm.id), 1);
        for (std::size_t at = 0; at < length; at += piece) {
          const std::size_t n = length - at < piece ? length - at : piece;
          ASSERT_EQ(tervane_digest_update(&state, message.data() + at, static_cast<uint32_t>(n)),
                    1);
          ASSERT_EQ(tervane_digest_update(&state, nullptr, 0), 1);
        }
        ASSERT_EQ(Finish(&state, algorithm), expected)
            << algorithm.name << " of " << length << " bytes in pieces of " << piece;
      }
    }
  }
}

// No byte at all, or only empty pieces: the digest of empty input, which
// the one-shot exports refuse to compute.
TEST(StreamDigest, EmptyInputHasItsDigest) {
  for (const Algorithm& algorithm : kAlgorithms) {
    tervane_digest_state state;
    ASSERT_EQ(tervane_digest_begin(&state, algorithm.id), 1);
    EXPECT_EQ(Finish(&state, algorithm), algorithm.emptyDigest) << algorithm.name;
    ASSERT_EQ(tervane_digest_begin(&state, algorithm.id), 1);
    const uint8_t byte = 0;
    ASSERT_EQ(tervane_digest_update(&state, &byte, 0), 1);
    ASSERT_EQ(tervane_digest_update(&state, nullptr, 0), 1);
    EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
    EXPECT_EQ(Finish(&state, algorithm), algorithm.emptyDigest) << algorithm.name;
  }
}

// A state copied byte for byte mid-stream goes on as a digest of its own
// (what hashlib's copy() needs): nothing in it points at where it lies.
TEST(StreamDigest, CopiedStateGoesOnOnItsOwn) {
  const std::vector<uint8_t> message = Pattern(700, 3);
  for (const Algorithm& algorithm : kAlgorithms) {
    tervane_digest_state state;
    ASSERT_EQ(tervane_digest_begin(&state, algorithm.id), 1);
    ASSERT_EQ(tervane_digest_update(&state, message.data(), 333), 1);
    std::vector<unsigned char> moved(sizeof state + TERVANE_STATE_ALIGNMENT);
    void* copy =
        moved.data() + (TERVANE_STATE_ALIGNMENT -
                        reinterpret_cast<uintptr_t>(moved.data()) % TERVANE_STATE_ALIGNMENT);
    std::memcpy(copy, &state, sizeof state);
    ASSERT_EQ(tervane_digest_update(&state, message.data() + 333, 367), 1);
    EXPECT_EQ(Finish(&state, algorithm), OneShot(algorithm, message.data(), 700));
    std::vector<uint8_t> digest(algorithm.size);
    ASSERT_EQ(tervane_digest_finish(copy, digest.data(), static_cast<uint32_t>(digest.size())), 1);
    EXPECT_EQ(ToHex(digest), OneShot(algorithm, message.data(), 333)) << algorithm.name;
  }
}

#if defined(TERVANE_HAVE_OPENSSL)
// MD5 and SHA-1 count the message in bits in two 32-bit words: the low word
// carries over after 512 MiB, and SHA-512's count likewise at every size.
// OpenSSL digests the same 512 MiB + 100 bytes.
TEST(StreamDigest, LengthCountCarriesPastTwoToThe32Bits) {
  // The count is the engines' own code whatever path compresses the blocks:
  // the run on the best path covers it.
  if (std::getenv("TERVANE_CPU_DISABLE") != nullptr) GTEST_SKIP() << "counted on the default run";
  const std::size_t kPiece = 1 << 20;
  const std::size_t kTotal = (std::size_t{1} << 29) + 100;
  std::vector<uint8_t> piece = Pattern(kPiece, 9);
  const EVP_MD* oracles[] = {EVP_md5(), EVP_sha1(), EVP_sha512()};
  for (std::size_t a = 0; a < 3; ++a) {
    const Algorithm& algorithm = kAlgorithms[a];
    tervane_digest_state state;
    ASSERT_EQ(tervane_digest_begin(&state, algorithm.id), 1);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(context, oracles[a], nullptr), 1);
    for (std::size_t done = 0; done < kTotal;) {
      const std::size_t n = kTotal - done < kPiece ? kTotal - done : kPiece;
      ASSERT_EQ(tervane_digest_update(&state, piece.data(), static_cast<uint32_t>(n)), 1);
      ASSERT_EQ(EVP_DigestUpdate(context, piece.data(), n), 1);
      done += n;
    }
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int expectedSize = 0;
    ASSERT_EQ(EVP_DigestFinal_ex(context, expected, &expectedSize), 1);
    EVP_MD_CTX_free(context);
    EXPECT_EQ(Finish(&state, algorithm), ToHex(expected, expectedSize)) << algorithm.name;
  }
}
#endif

// What is not a live state: memory never begun (zeroed or not), a state
// already finished, a damaged one, the other kind, one out of line. Each
// call gets a status and writes nothing there.
TEST(StreamDigest, StatesThatAreNotLiveGetAStatus) {
  const Algorithm& sha1 = kAlgorithms[1];
  unsigned char digest[64];
  auto expectRefused = [&](void* state, uint32_t status, const char* what) {
    std::vector<unsigned char> before(
        static_cast<unsigned char*>(state),
        static_cast<unsigned char*>(state) + sizeof(tervane_digest_state));
    const uint8_t byte = 1;
    SetStatus(0);
    EXPECT_EQ(tervane_digest_update(state, &byte, 1), 0) << what;
    EXPECT_EQ(LastStatus(), status) << what;
    EXPECT_EQ(tervane_digest_update(state, &byte, 0), 0) << what;
    EXPECT_EQ(LastStatus(), status) << what;
    EXPECT_EQ(tervane_digest_finish(state, digest, sizeof digest), 0) << what;
    EXPECT_EQ(LastStatus(), status) << what;
    EXPECT_EQ(std::memcmp(before.data(), state, before.size()), 0) << what << ": state written";
  };

  tervane_digest_state zeroed;
  std::memset(&zeroed, 0, sizeof zeroed);
  expectRefused(&zeroed, ERR_STATE_INVALID, "zeroed memory");
  tervane_digest_state noise;
  for (std::size_t i = 0; i < sizeof noise; ++i)
    noise.opaque[i] = static_cast<unsigned char>(i * 37 + 11);
  expectRefused(&noise, ERR_STATE_INVALID, "memory never begun");

  tervane_digest_state finished;
  ASSERT_EQ(tervane_digest_begin(&finished, sha1.id), 1);
  ASSERT_EQ(tervane_digest_finish(&finished, digest, sizeof digest), 1);
  expectRefused(&finished, ERR_STATE_INVALID, "a finished state");

  // Each of the header's words, and SHA-1's block index (which steers
  // where bytes are stored) put out of range.
  tervane_digest_state live;
  ASSERT_EQ(tervane_digest_begin(&live, sha1.id), 1);
  ASSERT_EQ(tervane_digest_update(&live, "abc", 3), 1);
  for (std::size_t at : {0u, 4u, 8u}) {
    tervane_digest_state damaged = live;
    damaged.opaque[at] ^= 0x40;
    expectRefused(&damaged, ERR_STATE_INVALID, "a damaged header");
  }
  tervane_digest_state badIndex = live;
  const uint32_t farIndex = 0x7FFFFFF0;
  std::memcpy(badIndex.opaque + 16 + 28, &farIndex, sizeof farIndex);  // blockIndex
  expectRefused(&badIndex, ERR_STATE_INVALID, "an out-of-range block index");

  tervane_cbc_state cbc;
  ASSERT_EQ(tervane_cbc_decrypt_begin(&cbc, 4, 4,
                                      reinterpret_cast<const unsigned char*>("0123456789abcdef"),
                                      "0123456789abcdef"),
            1);
  expectRefused(&cbc, ERR_STATE_INVALID, "a cipher state");
  ASSERT_EQ(tervane_cbc_end(&cbc), 1);

  alignas(8) unsigned char wide[sizeof(tervane_digest_state) + 8];
  SetStatus(0);
  EXPECT_EQ(tervane_digest_begin(wide + 4, sha1.id), 0);
  EXPECT_EQ(LastStatus(), ERR_STATE_MISALIGNED);
  expectRefused(wide + 4, ERR_STATE_MISALIGNED, "a state out of line");

  // The live state was left as it was by all of this.
  EXPECT_EQ(Finish(&live, sha1), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Arguments refused before anything is read: an unknown algorithm, a state
// or source that cannot be reached, an output too small or not writable.
// A refused update or finish leaves the state live and unchanged.
TEST(StreamDigest, RefusedArgumentsLeaveTheStateLive) {
  const std::size_t page = PageSize();
  GuardedBuffer tail(page);  // usable bytes that end where a faulting page begins
  for (const Algorithm& algorithm : kAlgorithms) {
    tervane_digest_state state;
    SetStatus(0);
    EXPECT_EQ(tervane_digest_begin(&state, 0), 0);
    EXPECT_EQ(LastStatus(), ERR_DIGEST_ALGORITHM);
    EXPECT_EQ(tervane_digest_begin(&state, 4), 0);
    EXPECT_EQ(LastStatus(), ERR_DIGEST_ALGORITHM);
    EXPECT_EQ(tervane_digest_begin(nullptr, algorithm.id), 0);
    EXPECT_EQ(LastStatus(), ERR_TARGET_UNWRITABLE);
    // A state whose last bytes lie on the faulting page.
    void* straddling = tail.guard() - 128;
    EXPECT_EQ(tervane_digest_begin(straddling, algorithm.id), 0);
    EXPECT_EQ(LastStatus(), ERR_TARGET_UNWRITABLE);
    EXPECT_EQ(tervane_digest_update(straddling, "x", 1), 0);
    EXPECT_EQ(LastStatus(), ERR_SOURCE_UNREADABLE);
    EXPECT_EQ(tervane_digest_update(nullptr, "x", 1), 0);
    EXPECT_EQ(LastStatus(), ERR_SOURCE_UNREADABLE);

    ASSERT_EQ(tervane_digest_begin(&state, algorithm.id), 1);
    ASSERT_EQ(tervane_digest_update(&state, "ab", 2), 1);
    EXPECT_EQ(tervane_digest_update(&state, nullptr, 1), 0);
    EXPECT_EQ(LastStatus(), ERR_SOURCE_UNREADABLE);
    // Readable up to the guard page, one byte short of the length.
    std::memset(tail.data(), 'z', page);
    EXPECT_EQ(tervane_digest_update(&state, tail.guard() - 16, 17), 0);
    EXPECT_EQ(LastStatus(), ERR_SOURCE_UNREADABLE);
    std::vector<unsigned char> digest(algorithm.size);
    EXPECT_EQ(
        tervane_digest_finish(&state, digest.data(), static_cast<uint32_t>(algorithm.size - 1)), 0);
    EXPECT_EQ(LastStatus(), ERR_TARGET_UNWRITABLE);
    EXPECT_EQ(tervane_digest_finish(&state, nullptr, 64), 0);
    EXPECT_EQ(LastStatus(), ERR_TARGET_UNWRITABLE);
    EXPECT_EQ(tervane_digest_finish(&state, tail.guard() - algorithm.size + 1, 64), 0);
    EXPECT_EQ(LastStatus(), ERR_TARGET_UNWRITABLE);
    ASSERT_EQ(tervane_digest_update(&state, "c", 1), 1);
    EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(Finish(&state, algorithm), OneShot(algorithm, abc, 3)) << algorithm.name;
  }
}

// The output may be the state itself: the state ends before the digest is
// written there. The rest of the state is zero: nothing of the message
// stays in it.
TEST(StreamDigest, FinishWipesTheState) {
  for (const Algorithm& algorithm : kAlgorithms) {
    tervane_digest_state state;
    ASSERT_EQ(tervane_digest_begin(&state, algorithm.id), 1);
    const std::vector<uint8_t> message = Pattern(200, 5);
    ASSERT_EQ(tervane_digest_update(&state, message.data(), 200), 1);
    ASSERT_EQ(tervane_digest_finish(&state, state.opaque, sizeof state), 1);
    EXPECT_EQ(ToHex(state.opaque, algorithm.size), OneShot(algorithm, message.data(), 200));
    for (std::size_t i = algorithm.size; i < sizeof state; ++i) {
      ASSERT_EQ(state.opaque[i], 0) << algorithm.name << " byte " << i;
    }
  }
}

// States of their own on many threads at once: nothing is shared.
TEST(StreamDigestThreads, StatesOnManyThreads) {
  const std::vector<uint8_t> message = Pattern(1 << 16, 7);
  std::vector<std::string> expected;
  for (const Algorithm& algorithm : kAlgorithms) {
    expected.push_back(OneShot(algorithm, message.data(), message.size()));
  }
  constexpr int kThreads = 8;
  std::vector<int> mismatches(kThreads, 0);
  RunThreads(kThreads, [&](int t) {
    for (int round = 0; round < 20; ++round) {
      const Algorithm& algorithm = kAlgorithms[(t + round) % 3];
      tervane_digest_state state;
      unsigned char digest[64];
      bool ok = tervane_digest_begin(&state, algorithm.id) == 1;
      for (std::size_t at = 0; ok && at < message.size(); at += 1000 + t) {
        const std::size_t n = std::min<std::size_t>(1000 + t, message.size() - at);
        ok = tervane_digest_update(&state, message.data() + at, static_cast<uint32_t>(n)) == 1;
      }
      ok = ok && tervane_digest_finish(&state, digest, sizeof digest) == 1;
      if (!ok || ToHex(digest, algorithm.size) != expected[(t + round) % 3]) ++mismatches[t];
    }
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tervane::test
