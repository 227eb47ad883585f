// SPDX-License-Identifier: Apache-2.0
// The SHA-1 and SHA-512 engines from inside the library: SHA-1's states and
// status numbers, and the SHA-512 engine on the holder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cpu_features.h"
#include "digest/digest_exports.h"
#include "digest/sha1.h"
#include "digest/sha1_operations.h"
#include "digest/sha512_blocks.h"
#include "digest/sha512_hash.h"
#include "digest/sha512_paths.h"
#include "frame/failure_text.h"
#include "frame/holder.h"
#include "support/failing_allocator.h"
#include "support/hex.h"
#include "support/host.h"
#include "tervane.h"

namespace tervane::test {
namespace {

const char kAbcSha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
const char kAbcSha512[] =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
// The three bytes of "abc" without a terminating NUL, matching the length 3 used throughout.
const uint8_t kAbc[] = {'a', 'b', 'c'};

// Finishes the context and returns the digest in hex; Result must report shaSuccess.
std::string Sha1Of(SHA1Context* context) {
  uint8_t digest[kSha1DigestSize];
  EXPECT_EQ(SHA1Result(context, digest), shaSuccess);
  return ToHex(digest, sizeof digest);
}

TEST(Sha1Engine, NullPointers) {
  SHA1Context context;
  uint8_t digest[kSha1DigestSize];
  // Reset, Input and Result each return shaNull for a null context or data pointer.
  EXPECT_EQ(SHA1Reset(nullptr), shaNull);
  // A count of 0 is accepted before the pointers are looked at.
  EXPECT_EQ(SHA1Input(nullptr, nullptr, 0), shaSuccess);
  ASSERT_EQ(SHA1Reset(&context), shaSuccess);
  EXPECT_EQ(SHA1Input(nullptr, kAbc, 3), shaNull);
  EXPECT_EQ(SHA1Input(&context, nullptr, 3), shaNull);
  EXPECT_EQ(SHA1Result(nullptr, digest), shaNull);
  EXPECT_EQ(SHA1Result(&context, nullptr), shaNull);
  // None of them harmed the open context.
  ASSERT_EQ(SHA1Input(&context, kAbc, 3), shaSuccess);
  EXPECT_EQ(Sha1Of(&context), kAbcSha1);
}

// After Result, the context has computed set to 1 and both length words and the message block
// zeroed. A second Result still returns the same digest.
TEST(Sha1Engine, ResultTwiceGivesTheSameDigestAndClearsTheBlock) {
  SHA1Context context;
  SHA1Reset(&context);
  ASSERT_EQ(SHA1Input(&context, kAbc, 3), shaSuccess);
  EXPECT_EQ(Sha1Of(&context), kAbcSha1);
  EXPECT_EQ(context.computed, 1);
  EXPECT_EQ(context.lengthLow, 0u);
  EXPECT_EQ(context.lengthHigh, 0u);
  for (uint8_t byte : context.messageBlock) ASSERT_EQ(byte, 0);
  EXPECT_EQ(Sha1Of(&context), kAbcSha1);
}

// Input after Result fails with shaStateError and stores it in corrupted. From then on Input and
// Result both return it, until Reset makes the context usable again.
TEST(Sha1Engine, InputAfterResultGoesBadUntilReset) {
  SHA1Context context;
  SHA1Reset(&context);
  ASSERT_EQ(SHA1Input(&context, kAbc, 3), shaSuccess);
  uint8_t digest[kSha1DigestSize];
  ASSERT_EQ(SHA1Result(&context, digest), shaSuccess);

  EXPECT_EQ(SHA1Input(&context, kAbc, 3), shaStateError);
  EXPECT_EQ(context.corrupted, shaStateError);
  EXPECT_EQ(SHA1Result(&context, digest), shaStateError);
  EXPECT_EQ(SHA1Input(&context, kAbc, 3), shaStateError);
  EXPECT_EQ(SHA1Result(&context, digest), shaStateError);

  ASSERT_EQ(SHA1Reset(&context), shaSuccess);
  ASSERT_EQ(SHA1Input(&context, kAbc, 3), shaSuccess);
  EXPECT_EQ(Sha1Of(&context), kAbcSha1);
}

// Piece sizes straddle the 64-byte block, and the last piece may be shorter: 1100 bytes in pieces
// of 200 are five of 200 and one of 100. Entry 1099 is the digest of all 1100 bytes.
TEST(Sha1Engine, InputInAnyPiecesGivesTheSameDigest) {
  const auto expected = LoadLengthDigests("sha1");
  const std::vector<uint8_t> message = Pattern(1100);
  for (std::size_t piece : {1, 3, 63, 64, 65, 200}) {
    SHA1Context context;
    SHA1Reset(&context);
    for (std::size_t at = 0; at < message.size(); at += piece) {
      const std::size_t take = std::min(piece, message.size() - at);
      ASSERT_EQ(SHA1Input(&context, message.data() + at, static_cast<uint32_t>(take)), shaSuccess);
    }
    EXPECT_EQ(Sha1Of(&context), expected[1099].hex) << "pieces of " << piece;
  }
}

// A context whose bit length is set just short of a carry or of 2^64 bits.
SHA1Context ContextWithLength(uint32_t lengthHigh, uint32_t lengthLow, uint32_t blockIndex) {
  SHA1Context context;
  SHA1Reset(&context);
  // 0x11 marks block bytes the engine never stored. The lengths are counted in bits, 8 per byte
  // absorbed.
  std::memset(context.messageBlock, 0x11, sizeof context.messageBlock);
  context.lengthHigh = lengthHigh;
  context.lengthLow = lengthLow;
  context.blockIndex = blockIndex;
  return context;
}

TEST(Sha1Engine, LengthCarriesIntoTheHighWord) {
  // 0xFFFFFFF0 + 3 * 8 = 0x1_00000008, so the low word is 8 and the high word receives the carry
  // of 1.
  SHA1Context context = ContextWithLength(0, 0xFFFFFFF0, 0);
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_EQ(SHA1Input(&context, bytes, 3), shaSuccess);
  EXPECT_EQ(context.lengthHigh, 1u);
  EXPECT_EQ(context.lengthLow, 8u);
  EXPECT_EQ(context.blockIndex, 3u);
  EXPECT_EQ(context.corrupted, 0);
}

TEST(Sha1Engine, LengthOverflowGoesBadWithOne) {
  // Two more bytes reach 2^64 bits: the second one is stored and counted,
  // then absorption stops.
  SHA1Context context = ContextWithLength(0xFFFFFFFF, 0xFFFFFFF0, 10);
  // From high 0xFFFFFFFF and low 0xFFFFFFF0, the first byte brings low to 0xFFFFFFF8. The second
  // makes both words 0 and sets corrupted to 1; it is stored at index 11, and byte 12 keeps 0x11
  // because the third byte is never stored.
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(SHA1Input(&context, bytes, 5), shaSuccess);
  EXPECT_EQ(context.corrupted, 1);
  EXPECT_EQ(context.blockIndex, 12u);
  EXPECT_EQ(context.lengthHigh, 0u);
  EXPECT_EQ(context.lengthLow, 0u);
  EXPECT_EQ(context.messageBlock[11], 2);
  EXPECT_EQ(context.messageBlock[12], 0x11);

  // With corrupted at 1, Input and Result both return that 1 rather than shaStateError.
  EXPECT_EQ(SHA1Input(&context, bytes, 5), 1);
  uint8_t digest[kSha1DigestSize];
  EXPECT_EQ(SHA1Result(&context, digest), 1);
  EXPECT_EQ(SHA1Reset(&context), shaSuccess);
  ASSERT_EQ(SHA1Input(&context, kAbc, 3), shaSuccess);
  EXPECT_EQ(Sha1Of(&context), kAbcSha1);
}

TEST(Sha1Engine, TheOverflowingByteStillCompletesItsBlock) {
  // Starting at index 63 with low 0xFFFFFFF8, the first byte fills the block and overflows the
  // length. The block is still compressed, so the index returns to 0 and the chaining word
  // changes.
  SHA1Context context = ContextWithLength(0xFFFFFFFF, 0xFFFFFFF8, 63);
  const uint32_t chaining = context.intermediateHash[0];
  const uint8_t bytes[2] = {1, 2};
  ASSERT_EQ(SHA1Input(&context, bytes, 2), shaSuccess);
  EXPECT_EQ(context.corrupted, 1);
  EXPECT_EQ(context.blockIndex, 0u);
  EXPECT_NE(context.intermediateHash[0], chaining);
}

// The length goes up by 8 a byte and carries only when it lands on exactly
// 0, so a count that is not a whole number of bytes wraps without carrying.
TEST(Sha1Engine, ALengthOfPartBytesWrapsWithoutCarrying) {
  // 0xFFFFFFFC + 8 = 0x1_00000004; the low word is 4, not 0, so nothing carries and the high word
  // stays 0xFFFFFFFF.
  SHA1Context context = ContextWithLength(0xFFFFFFFF, 0xFFFFFFFC, 0);
  const uint8_t byte = 7;
  ASSERT_EQ(SHA1Input(&context, &byte, 1), shaSuccess);
  EXPECT_EQ(context.lengthLow, 4u);
  EXPECT_EQ(context.lengthHigh, 0xFFFFFFFFu);
  EXPECT_EQ(context.corrupted, 0);
}

// One call with many bytes leaves the context exactly as the same bytes
// given one call each: block, index, length, chaining words and state,
// across the length's carry and overflow.
TEST(Sha1Engine, OneCallEqualsByteByByteAcrossCarryAndOverflow) {
  // Each start is {lengthHigh, lengthLow, blockIndex}. {0xFFFFFFFF, 0xFFFFFC00, 33} leaves 0x400
  // bits, which is 128 bytes, before overflow, so only 128 of the 300 bytes are absorbed. {0,
  // 0xFFFFFE01, 2} passes 0x1_00000001 after 64 bytes and wraps without carrying. {5, 0xFFFFFC00,
  // 0} carries after exactly two blocks.
  const struct {
    uint32_t high, low, index;
  } starts[] = {
      {0, 0, 0},
      {0, 0xFFFFF000, 5},
      {7, 0xFFFFFF00, 60},
      {0xFFFFFFFF, 0xFFFFFC00, 33},
      {0xFFFFFFFF, 0xFFFFFC04, 33},
      {0, 0xFFFFFE01, 2},
      // An empty block buffer: whole blocks go to the compression in one
      // run, which must stop where the length carries or overflows.
      {5, 0xFFFFFC00, 0},
      {0xFFFFFFFF, 0xFFFFFC00, 0},
      {0xFFFFFFFF, 0xFFFFFE00, 0},
  };
  const std::vector<uint8_t> message = Pattern(300, 9);
  for (const auto& start : starts) {
    SHA1Context whole = ContextWithLength(start.high, start.low, start.index);
    SHA1Context single = whole;
    // The call returns shaSuccess even where the length overflows, as in the overflow test above.
    ASSERT_EQ(SHA1Input(&whole, message.data(), static_cast<uint32_t>(message.size())), 0);
    // The per-byte return values are ignored; only the final context is compared.
    for (uint8_t byte : message) SHA1Input(&single, &byte, 1);
    // single starts as a copy of whole, so the byte-wise comparison of the whole struct is
    // defined.
    EXPECT_EQ(std::memcmp(&whole, &single, sizeof whole), 0)
        << std::hex << start.high << ":" << start.low;
  }
}

// The operations fold an engine status into their own code; a fresh
// context never produces one, so these contexts are prepared to.
TEST(Sha1Operations, FoldEngineStatusesIntoTheirCodes) {
  uint8_t digest[kSha1DigestSize];

  SHA1Context fresh;
  SHA1Reset(&fresh);
  EXPECT_EQ(SHA1AbsorbAndFinish(&fresh, kAbc, 3, digest), TERVANE_ERROR_SUCCESS);
  EXPECT_EQ(ToHex(digest, sizeof digest), kAbcSha1);

  SHA1Context finished;
  SHA1Reset(&finished);
  ASSERT_EQ(SHA1Result(&finished, digest), shaSuccess);
  // A finished context makes Input fail with shaStateError, which is folded in as 3.
  EXPECT_EQ(SHA1AbsorbAndFinish(&finished, kAbc, 3, digest), ERR_SHA1_INPUT | 3);
  EXPECT_EQ(ERR_SHA1_INPUT | 3, 0x24100203u);

  // A null context makes Input report shaNull, folded in as 1.
  EXPECT_EQ(SHA1AbsorbAndFinish(nullptr, kAbc, 3, digest), ERR_SHA1_INPUT | 1);

  // Here Input absorbs the bytes and corrupts the context, so the failure surfaces from Result and
  // is folded into ERR_SHA1_RESULT.
  SHA1Context overflowing = ContextWithLength(0xFFFFFFFF, 0xFFFFFFF0, 0);
  EXPECT_EQ(SHA1AbsorbAndFinish(&overflowing, kAbc, 3, digest), ERR_SHA1_RESULT | 1);
  EXPECT_EQ(ERR_SHA1_RESULT | 1, 0x24100401u);

  SHA1Context fine;
  SHA1Reset(&fine);
  // A null digest pointer passes Input and fails Result with shaNull.
  EXPECT_EQ(SHA1AbsorbAndFinish(&fine, kAbc, 3, nullptr), ERR_SHA1_RESULT | 1);
}

// True when the engine's state, bit count and block buffer are all zero bytes, as after Final or a
// one-shot digest call.
bool AllZero(const CSHA512Hash& engine) {
  auto zero = [](const void* p, std::size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  };
  return zero(engine.m_aqwState, sizeof engine.m_aqwState) &&
         zero(engine.m_aqwBitCount, sizeof engine.m_aqwBitCount) &&
         zero(engine.m_abBuffer, sizeof engine.m_abBuffer);
}

// The mask of every feature; disabling it makes the engine use the portable compression.
uint32_t ParseFeatureListAll() { return cpu::ParseFeatureList("all"); }

std::string Sha512Final(CSHA512Hash& engine) {
  uint8_t digest[64];
  EXPECT_EQ(engine.Final(digest), 1);
  return ToHex(digest, sizeof digest);
}

// The totals sit around the 128-byte block and the 112-byte limit on a last block: with 16 bytes
// of length in the padding, 111 bytes still pad in one block and 112 need two. One engine is
// reused, and Init restarts it each time.
TEST(Sha512Engine, UpdateInPiecesGivesTheSameDigest) {
  const auto expected = LoadLengthDigests("sha512");
  const std::vector<uint8_t> message = Pattern(1100);
  CSHA512Hash engine;
  for (const std::size_t total : {1100, 256, 240, 128, 127, 112, 111}) {
    for (std::size_t first : {0, 1, 111, 112, 127, 128, 129, 255}) {
      if (first > total) continue;
      engine.Init();
      if (first > 0) {
        ASSERT_EQ(engine.Update(message.data(), static_cast<uint32_t>(first)), 1);
      }
      // A zero-byte Update returns 0, so when first equals total the second call must report 0.
      ASSERT_EQ(engine.Update(message.data() + first, static_cast<uint32_t>(total - first)),
                total > first ? 1 : 0);
      EXPECT_EQ(Sha512Final(engine), expected[total - 1].hex) << total << " after " << first;
      EXPECT_TRUE(AllZero(engine));
    }
  }
}

TEST(Sha512Engine, RefusedUpdateAndFinalChangeNothing) {
  CSHA512Hash engine;
  engine.Init();
  ASSERT_EQ(engine.Update(kAbc, 3), 1);
  // Snapshot of the three state arrays, taken after 3 bytes, to compare once the refused calls are
  // done.
  CSHA512Hash before;
  std::memcpy(before.m_aqwState, engine.m_aqwState, sizeof before.m_aqwState);
  std::memcpy(before.m_aqwBitCount, engine.m_aqwBitCount, sizeof before.m_aqwBitCount);
  std::memcpy(before.m_abBuffer, engine.m_abBuffer, sizeof before.m_abBuffer);

  // A null source, a zero count and a null digest are each refused with 0, and the engine's bytes
  // stay equal to the snapshot.
  EXPECT_EQ(engine.Update(nullptr, 5), 0);
  EXPECT_EQ(engine.Update(kAbc, 0), 0);
  EXPECT_EQ(engine.Final(nullptr), 0);
  EXPECT_EQ(std::memcmp(engine.m_aqwState, before.m_aqwState, sizeof before.m_aqwState), 0);
  EXPECT_EQ(std::memcmp(engine.m_aqwBitCount, before.m_aqwBitCount, sizeof before.m_aqwBitCount),
            0);
  EXPECT_EQ(std::memcmp(engine.m_abBuffer, before.m_abBuffer, sizeof before.m_abBuffer), 0);
  EXPECT_EQ(Sha512Final(engine), kAbcSha512);
}

TEST(Sha512Engine, BitCountCarriesIntoTheHighWord) {
  CSHA512Hash engine;
  engine.Init();
  // m_aqwBitCount[1] is the low word: adding 24 bits to 2^64 - 8 wraps it to 16 and carries 1 into
  // m_aqwBitCount[0].
  engine.m_aqwBitCount[1] = ~uint64_t(0) - 7;  // one byte short of 2^64 bits
  ASSERT_EQ(engine.Update(kAbc, 3), 1);
  EXPECT_EQ(engine.m_aqwBitCount[0], 1u);
  EXPECT_EQ(engine.m_aqwBitCount[1], 16u);
}

// The digest calls report why they refused; the operations make it a status.
TEST(Sha512Engine, DigestCallsNameTheirRefusal) {
  CSHA512Hash engine;
  uint8_t digest[64];
  char text[129];
  Sha512Refusal refusal = Sha512Refusal::kNone;
  // Each call has one fault: a null target, then a null source, then a zero length. The refusal
  // argument reports which one.
  EXPECT_EQ(engine.RawDigest(kAbc, nullptr, 3, &refusal), 0);
  EXPECT_EQ(refusal, Sha512Refusal::kTargetUnwritable);
  EXPECT_EQ(engine.RawDigest(nullptr, digest, 3, &refusal), 0);
  EXPECT_EQ(refusal, Sha512Refusal::kSourceUnreadable);
  EXPECT_EQ(engine.RawDigest(kAbc, digest, 0, &refusal), 0);
  EXPECT_EQ(refusal, Sha512Refusal::kEmpty);
  EXPECT_TRUE(AllZero(engine));
  EXPECT_EQ(engine.HexDigest(kAbc, nullptr, 3, &refusal), 0);
  EXPECT_EQ(refusal, Sha512Refusal::kTargetUnwritable);
  EXPECT_EQ(engine.HexDigest(nullptr, text, 3, &refusal), 0);
  EXPECT_EQ(refusal, Sha512Refusal::kSourceUnreadable);
  // A successful call sets the refusal back to kNone.
  EXPECT_EQ(engine.HexDigest(kAbc, text, 3, &refusal), 1);
  EXPECT_EQ(refusal, Sha512Refusal::kNone);
  // The refusal argument may be left out. The raw digest hex-encoded must match the text digest.
  EXPECT_EQ(engine.RawDigest(kAbc, digest, 3), 1);
  EXPECT_EQ(ToHex(digest, sizeof digest), std::string(text));
  EXPECT_TRUE(AllZero(engine));
}

// Each SHA-512 compression the processor can run against the portable one,
// on every run length, from sources at several alignments.
TEST(Sha512Blocks, EveryPathMatchesThePortableCompression) {
  // Eight bytes of slack let 101 blocks start at offset 8. Offsets 1 and 8 give sources not
  // aligned to 16 bytes.
  const std::vector<uint8_t> message = Pattern(kMaxRunBlocks * 128 + 8, 3);
  std::string skipped;
  for (const Sha512Path& path : kSha512Paths) {
    // Paths this processor cannot run are collected, and the test is reported as skipped only
    // after the runnable ones are checked.
    if ((cpu::Detected() & path.needs) != path.needs) {
      skipped += std::string(" ") + path.name + ";";
      continue;
    }
    for (std::size_t blocks = 1; blocks <= kMaxRunBlocks; ++blocks) {
      for (std::size_t offset : {0, 1, 8}) {
        const uint8_t* source = message.data() + offset;
        CSHA512Hash portable;
        portable.Init();
        // With every feature disabled, Update runs the portable compression. Disable(0) then turns
        // the features back on.
        cpu::Disable(ParseFeatureListAll());
        ASSERT_EQ(portable.Update(source, static_cast<uint32_t>(128 * blocks)), 1);
        cpu::Disable(0);
        CSHA512Hash engine;
        engine.Init();
        // The path compresses the same whole blocks straight into a fresh Init state, and its
        // state must equal the portable state after Update.
        path.compress(engine.m_aqwState, source, blocks);
        EXPECT_EQ(std::memcmp(engine.m_aqwState, portable.m_aqwState, sizeof engine.m_aqwState), 0)
            << path.name << ", " << blocks << " blocks at offset " << offset;
      }
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "this processor cannot run:" << skipped;
}

// Through the exports: each call's engine is its own, on its stack, so a
// call allocates nothing once the holder exists, refused or not.
TEST(Sha512Calls, AllocateNothing) {
  // The holder is made first, so its own allocation falls outside the checked calls.
  EnsureHolder();
  uint8_t digest[64];
  char text[129];
  const std::vector<uint8_t> message = Pattern(1000);
  const struct {
    const char* what;
    // The lambdas capture nothing, so each converts to this plain function pointer. result is the
    // expected return: 1 for a digest, 0 for a refusal.
    int (*call)(const std::vector<uint8_t>&, uint8_t*, char*);
    int result;
  } calls[] = {
      {"raw", [](auto& m, uint8_t* d, char*) { return ::sha512hash(m.data(), d, 1000); }, 1},
      {"text", [](auto& m, uint8_t*, char* t) { return ::sha512digest(m.data(), t, 1000); }, 1},
      {"short", [](auto& m, uint8_t* d, char*) { return ::sha512hash(m.data(), d, 5); }, 1},
      {"empty", [](auto& m, uint8_t* d, char*) { return ::sha512hash(m.data(), d, 0); }, 0},
      {"null source", [](auto&, uint8_t* d, char*) { return ::sha512hash(nullptr, d, 5); }, 0},
  };
  for (const auto& c : calls) {
    // Fails the next allocation and records whether one was tried; happened() false means the call
    // allocated nothing.
    AllocationFailure failNext;
    EXPECT_EQ(c.call(message, digest, text), c.result) << c.what;
    EXPECT_FALSE(failNext.happened()) << c.what;
  }
}

TEST(Sha512Calls, OutOfMemoryMakingTheHolderFailsTheCallAndTheNextCallRecovers) {
  // Without a holder, the next call must allocate one, and failNext makes that allocation fail.
  DestroyHolder();
  uint8_t digest[64];
  std::memset(digest, 0xA5, sizeof digest);
  {
    AllocationFailure failNext;
    // The failed allocation makes the call return 0 with ERR_EXCEPTION, the text "bad allocation",
    // no holder, and a digest still holding its canary.
    EXPECT_EQ(::sha512hash(kAbc, digest, 3), 0);
    EXPECT_TRUE(failNext.happened());
  }
  EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
  EXPECT_EQ(std::string(LastErrorText()), "bad allocation");
  EXPECT_EQ(g_pTervane, nullptr);
  for (uint8_t byte : digest) ASSERT_EQ(byte, 0xA5);

  // With allocation working again, the next call creates the holder and digests normally.
  ASSERT_EQ(::sha512hash(kAbc, digest, 3), 1);
  EXPECT_EQ(ToHex(digest, sizeof digest), kAbcSha512);
  ASSERT_NE(g_pTervane, nullptr);
}

}  // namespace
}  // namespace tervane::test
