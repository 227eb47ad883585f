// SPDX-License-Identifier: Apache-2.0
// encrypt and decrypt as a host calls them, with the holder's engine, the
// random source and the failure text looked at from inside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cipher/aes.h"
#include "cipher/cipher_vectors.h"
#include "cipher/engine_state.h"
#include "cipher/multibyte_encoding.h"
#include "cipher/rijndael_reference.h"
#include "common/bytes.h"
#include "frame/call_frame.h"
#include "frame/failure_text.h"
#include "frame/holder.h"
#include "frame/invalid_parameter_exception.h"
#include "frame/seh_exception.h"
#include "platform/random_source.h"
#include "support/failing_allocator.h"
#include "support/guarded_buffer.h"
#include "support/hex.h"
#include "support/host.h"
#include "tervane.h"

#ifdef TERVANE_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace tervane::test {
namespace {

// The three word counts accepted both as block size and as key size. Nested loops over it cover
// all nine shapes: 16, 24 and 32 bytes each way.
const uint32_t kSizes[] = {4, 6, 8};

// A random source the tests script: the words it hands out, and the draw
// (counting from 0) at which it fails instead, leaving junk in the value.
struct ScriptedSource {
  // The word handed out at draw 0. Each later draw adds a fixed step, so neighbouring words always
  // differ.
  uint32_t first = 0x8F3A0C11;
  // -1 matches no draw, since draws count from 0, so by default the source never fails.
  int failAt = -1;
  // Counts every call to the source, the failing draw included. Tests compare it with the block's
  // word count.
  int draws = 0;

  // Unsigned arithmetic wraps modulo 2^32. For example, with first 0x77, Word(1) = 0x77 +
  // 0x01234567 = 0x012345DE.
  uint32_t Word(int i) const { return first + 0x01234567u * static_cast<uint32_t>(i); }
  // The bytes the library is expected to leave in the vector buffer when every draw succeeds. Word
  // i is stored little-endian at offset 4 * i, so 4 words give 16 bytes.
  Bytes Vector(uint32_t blockWords) const {
    Bytes bytes(std::size_t{4} * blockWords);
    for (uint32_t i = 0; i < blockWords; ++i)
      store_le32(&bytes[std::size_t{4} * i], Word(static_cast<int>(i)));
    return bytes;
  }
};
// Global because the platform takes a plain function pointer with no context argument.
// UseScriptedSource overwrites it wholesale.
ScriptedSource g_script;

// The draw index is taken and advanced before the failure check, so a failing draw is counted too.
// On failure a junk word is written anyway, so a test can see whether the library hands it back.
bool ScriptedWord(uint32_t* value) {
  const int draw = g_script.draws++;
  if (draw == g_script.failAt) {
    *value = 0xDEADBEEF;
    return false;
  }
  *value = g_script.Word(draw);
  return true;
}

// Resets the draw count to 0 as well. Call it before each operation whose vector a test predicts,
// since counts carry over between calls otherwise.
void UseScriptedSource(uint32_t first = 0x8F3A0C11, int failAt = -1) {
  g_script = ScriptedSource{first, failAt, 0};
  platform::SetRandomWordSource(&ScriptedWord);
}

// Key text in a buffer with NULs after it, as a careful host pads it.
struct KeyText {
  // Zero-initialized, so every byte after the copied text is a NUL. The text's own terminator is
  // never copied.
  char bytes[128] = {};
  explicit KeyText(const std::string& text) {
    // Text of 128 bytes or more would leave no NUL at the end, so at most 127 bytes are taken.
    if (text.size() >= sizeof bytes) std::abort();
    std::memcpy(bytes, text.data(), text.size());
  }
  // Includes padding NULs when the text is shorter. For example, "abc" with keyWords 4 gives 'a',
  // 'b', 'c' and 13 zero bytes.
  Bytes First(uint32_t keyWords) const { return Bytes(bytes, bytes + std::size_t{4} * keyWords); }
};

class CipherOperations : public testing::Test {
 protected:
  // Clears any scripted source a previous test left installed, and makes sure a holder exists even
  // if an earlier test destroyed it.
  void SetUp() override {
    platform::SetRandomWordSource(nullptr);
    EnsureHolder();
  }
  // Clearing again keeps this file's scripted source and its global state from reaching later
  // tests.
  void TearDown() override { platform::SetRandomWordSource(nullptr); }

  // encrypt through the export; the data and vector come back in place.
  int Encrypt(Bytes& data, uint32_t blockWords, uint32_t keyWords, Bytes& iv, const KeyText& key) {
    // Sized before the call so the library has 4 * blockWords bytes to write the drawn vector
    // into. A caller may pass an empty Bytes.
    iv.resize(std::size_t{4} * blockWords);
    // The data length is cut to 32 bits. Both helpers pass the key buffer's full 128 bytes, not
    // just the text.
    return ::encrypt(data.data(), blockWords, keyWords, iv.data(), key.bytes,
                     static_cast<uint32_t>(data.size()));
  }
  // The vector is not resized and is const here: decrypt is expected to read the vector it is
  // given and not write it.
  int Decrypt(Bytes& data, uint32_t blockWords, uint32_t keyWords, const Bytes& iv,
              const KeyText& key) {
    return ::decrypt(data.data(), blockWords, keyWords, iv.data(), key.bytes,
                     static_cast<uint32_t>(data.size()));
  }
};

// --- Status order -------------------------------------------------------------

enum class Buffer { kNull, kGood, kReadOnly, kUnreadable, kOneShort };
// Covers both sides of the 32-character limit: kShort is the five-character text "short", k32 and
// k33 are runs of 'K'.
enum class Key { kShort, k32, k33 };
// How far a call gets: refused by the argument checks, refused at the data
// check (after keying), or done.
enum class Stage { kArguments, kData, kDone };

// The status LastStatus must report, and how far the call got. Only kDone makes the call return 1.
struct Outcome {
  uint32_t status;
  Stage stage;
};

// One table row. It runs once for each operation, with its own expected outcome for encrypt and
// for decrypt.
struct OrderCase {
  const char* what;
  uint32_t blockWords;
  uint32_t keyWords;
  Key key;
  // Also the data buffer's size, except that kOneShort makes the buffer one byte smaller than the
  // length claims.
  uint32_t length;
  Buffer iv;
  Buffer data;
  Outcome encrypt;
  Outcome decrypt;
};

// Lets gtest name a failing row by its description instead of dumping the struct's bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

// Applies the protection a kind asks for, after the test has filled the buffer. kNull yields
// nullptr, but the buffer still exists. kGood and kOneShort stay writable, and kOneShort's
// shortness comes from its size at construction.
uint8_t* Place(GuardedBuffer& buffer, Buffer kind) {
  switch (kind) {
    case Buffer::kNull:
      return nullptr;
    case Buffer::kReadOnly:
      buffer.Protect(Access::kReadOnly);
      break;
    case Buffer::kUnreadable:
      buffer.Protect(Access::kNone);
      break;
    default:
      break;
  }
  return buffer.data();
}

// Makes the buffer readable first, so unreadable buffers can be checked too. Only buffer.size()
// bytes of expected are compared, so a one-short vector is checked against the first bytes of the
// full expected vector.
void ExpectBytes(GuardedBuffer& buffer, Buffer kind, const Bytes& expected, const char* what) {
  if (kind == Buffer::kNull) return;
  buffer.Protect(Access::kReadOnly);
  EXPECT_EQ(ToHex(buffer.data(), buffer.size()), ToHex(expected.data(), buffer.size())) << what;
}

class CipherOrder : public CipherOperations, public testing::WithParamInterface<OrderCase> {};

TEST_P(CipherOrder, FirstFailingCheckDecides) {
  const OrderCase& c = GetParam();
  // Invalid block sizes such as 5, 0 or 16 fall back to a 32-byte vector buffer. Those rows are
  // refused at the block size check anyway.
  const bool validBlock = c.blockWords == 4 || c.blockWords == 6 || c.blockWords == 8;
  // For example, blockWords 6 gives 24 bytes and blockWords 5 gives 32.
  const std::size_t vectorSize = validBlock ? 4 * c.blockWords : 32;
  const KeyText key(c.key == Key::kShort ? "short"
                    : c.key == Key::k32  ? std::string(32, 'K')
                                         : std::string(33, 'K'));
  // Encrypt, then decrypt. Each pass builds fresh buffers, so the first call's writes cannot
  // affect the second.
  for (const bool encrypting : {true, false}) {
    {
      const std::string what = std::string(c.what) + (encrypting ? " (encrypt)" : " (decrypt)");

      // GuardedBuffer sizes put the guard page straight after the buffer. A one-short buffer
      // therefore has the last byte a call needs on that page.
      GuardedBuffer iv(c.iv == Buffer::kOneShort ? vectorSize - 1 : vectorSize);
      GuardedBuffer data(c.data == Buffer::kOneShort ? c.length - 1 : c.length);
      // 0xA5 stands out from both a zeroed vector and a drawn one.
      const Bytes ivBefore(iv.size(), 0xA5);
      const Bytes dataBefore = Pattern(data.size());
      // (An empty vector's data() may be null, which memcpy may not take.)
      std::copy(ivBefore.begin(), ivBefore.end(), iv.data());
      std::copy(dataBefore.begin(), dataBefore.end(), data.data());
      // Protection is applied only now, since a read-only or unreadable buffer would have refused
      // the copies above.
      uint8_t* ivPointer = Place(iv, c.iv);
      uint8_t* dataPointer = Place(data, c.data);

      // A fresh script per pass, so g_script.draws counts only this call's draws.
      UseScriptedSource();
      // A sentinel that no row expects. A call that returned without setting the status would fail
      // the status check.
      SetStatus(0x12345678);
      const int result =
          encrypting
              ? ::encrypt(dataPointer, c.blockWords, c.keyWords, ivPointer, key.bytes, c.length)
              : ::decrypt(dataPointer, c.blockWords, c.keyWords, ivPointer, key.bytes, c.length);
      const Outcome& expected = encrypting ? c.encrypt : c.decrypt;
      EXPECT_EQ(result, expected.stage == Stage::kDone ? 1 : 0) << what;
      EXPECT_EQ(LastStatus(), expected.status) << what;

      // A refusal at either stage must leave the data byte for byte as it was. Successful output
      // is checked by the tests further down.
      switch (expected.stage) {
        case Stage::kArguments:
        case Stage::kData:
          ExpectBytes(data, c.data, dataBefore, what.c_str());
          break;
        case Stage::kDone:
          break;
      }

      // A refusal at the data stage still leaves the drawn vector in the buffer, since the draw
      // comes earlier.
      if (encrypting) {
        // The vector is drawn once the vector buffer has passed its checks.
        const bool drawn = expected.stage != Stage::kArguments;
        EXPECT_EQ(g_script.draws, drawn ? static_cast<int>(c.blockWords) : 0) << what;
        ExpectBytes(iv, c.iv, drawn ? g_script.Vector(c.blockWords) : ivBefore, what.c_str());
      } else {
        // Decrypt never draws, and never writes the vector buffer, whatever stage it stops at.
        EXPECT_EQ(g_script.draws, 0) << what;
        ExpectBytes(iv, c.iv, ivBefore, what.c_str());
      }
    }
  }
}

// Short names keep the table rows readable.
constexpr uint32_t kOk = TERVANE_ERROR_SUCCESS;
constexpr Stage kArgs = Stage::kArguments;
constexpr Stage kData = Stage::kData;
constexpr Stage kDone = Stage::kDone;

// Rows follow the order of the checks: block size, key size, key text over 32 characters, length,
// encrypt's vector buffer (readable, then writable), then the data (readable, then writable). Each
// row also breaks later checks, so only the first one explains the status. For example, the first
// row has key size 7 and a 33-character key, yet reports the block size. Encrypt reports a bad
// length as ERR_CIPHER_LENGTH and decrypt as ERR_CIPHER_PARTIAL_BLOCK. For example, 20 bytes of
// 16-byte blocks is 1.25 blocks.
INSTANTIATE_TEST_SUITE_P(
    Cases, CipherOrder,
    testing::Values(OrderCase{"block size 5 comes first",
                              5,
                              7,
                              Key::k33,
                              0,
                              Buffer::kNull,
                              Buffer::kNull,
                              {ERR_CIPHER_BLOCK_SIZE, kArgs},
                              {ERR_CIPHER_BLOCK_SIZE, kArgs}},
                    OrderCase{"block size 0",
                              0,
                              4,
                              Key::kShort,
                              16,
                              Buffer::kGood,
                              Buffer::kGood,
                              {ERR_CIPHER_BLOCK_SIZE, kArgs},
                              {ERR_CIPHER_BLOCK_SIZE, kArgs}},
                    OrderCase{"block size in bytes",
                              16,
                              4,
                              Key::kShort,
                              16,
                              Buffer::kGood,
                              Buffer::kGood,
                              {ERR_CIPHER_BLOCK_SIZE, kArgs},
                              {ERR_CIPHER_BLOCK_SIZE, kArgs}},
                    OrderCase{"key size 7 comes next",
                              4,
                              7,
                              Key::k33,
                              0,
                              Buffer::kNull,
                              Buffer::kNull,
                              {ERR_CIPHER_KEY_SIZE, kArgs},
                              {ERR_CIPHER_KEY_SIZE, kArgs}},
                    OrderCase{"key size 0",
                              8,
                              0,
                              Key::kShort,
                              32,
                              Buffer::kGood,
                              Buffer::kGood,
                              {ERR_CIPHER_KEY_SIZE, kArgs},
                              {ERR_CIPHER_KEY_SIZE, kArgs}},
                    OrderCase{"33-character key even with length 0",
                              4,
                              4,
                              Key::k33,
                              0,
                              Buffer::kNull,
                              Buffer::kNull,
                              {ERR_CIPHER_KEY_TOO_LONG, kArgs},
                              {ERR_CIPHER_KEY_TOO_LONG, kArgs}},
                    OrderCase{"32-character key passes",
                              6,
                              8,
                              Key::k32,
                              48,
                              Buffer::kGood,
                              Buffer::kGood,
                              {kOk, kDone},
                              {kOk, kDone}},
                    OrderCase{"length 0 before the buffers",
                              4,
                              4,
                              Key::kShort,
                              0,
                              Buffer::kNull,
                              Buffer::kNull,
                              {ERR_CIPHER_LENGTH, kArgs},
                              {ERR_CIPHER_LENGTH, kArgs}},
                    OrderCase{"20 bytes of 4-word blocks",
                              4,
                              4,
                              Key::kShort,
                              20,
                              Buffer::kNull,
                              Buffer::kNull,
                              {ERR_CIPHER_LENGTH, kArgs},
                              {ERR_CIPHER_PARTIAL_BLOCK, kArgs}},
                    OrderCase{"16 bytes of 6-word blocks",
                              6,
                              4,
                              Key::kShort,
                              16,
                              Buffer::kGood,
                              Buffer::kGood,
                              {ERR_CIPHER_LENGTH, kArgs},
                              {ERR_CIPHER_PARTIAL_BLOCK, kArgs}},
                    OrderCase{"48 bytes of 8-word blocks",
                              8,
                              6,
                              Key::kShort,
                              48,
                              Buffer::kGood,
                              Buffer::kGood,
                              {ERR_CIPHER_LENGTH, kArgs},
                              {ERR_CIPHER_PARTIAL_BLOCK, kArgs}},
                    // decrypt never probes the vector: it goes on to the data check.
                    OrderCase{"null vector",
                              4,
                              4,
                              Key::kShort,
                              32,
                              Buffer::kNull,
                              Buffer::kNull,
                              {ERR_SOURCE_UNREADABLE, kArgs},
                              {ERR_SOURCE_UNREADABLE, kData}},
                    OrderCase{"unreadable vector",
                              4,
                              6,
                              Key::kShort,
                              32,
                              Buffer::kUnreadable,
                              Buffer::kReadOnly,
                              {ERR_SOURCE_UNREADABLE, kArgs},
                              {ERR_TARGET_UNWRITABLE, kData}},
                    OrderCase{"vector one byte short",
                              8,
                              4,
                              Key::kShort,
                              64,
                              Buffer::kOneShort,
                              Buffer::kUnreadable,
                              {ERR_SOURCE_UNREADABLE, kArgs},
                              {ERR_SOURCE_UNREADABLE, kData}},
                    OrderCase{"read-only vector",
                              6,
                              6,
                              Key::kShort,
                              24,
                              Buffer::kReadOnly,
                              Buffer::kNull,
                              {ERR_TARGET_UNWRITABLE, kArgs},
                              {ERR_SOURCE_UNREADABLE, kData}},
                    OrderCase{"null data",
                              4,
                              8,
                              Key::kShort,
                              16,
                              Buffer::kGood,
                              Buffer::kNull,
                              {ERR_SOURCE_UNREADABLE, kData},
                              {ERR_SOURCE_UNREADABLE, kData}},
                    OrderCase{"unreadable data",
                              8,
                              8,
                              Key::kShort,
                              32,
                              Buffer::kGood,
                              Buffer::kUnreadable,
                              {ERR_SOURCE_UNREADABLE, kData},
                              {ERR_SOURCE_UNREADABLE, kData}},
                    OrderCase{"data one byte short",
                              6,
                              4,
                              Key::kShort,
                              48,
                              Buffer::kGood,
                              Buffer::kOneShort,
                              {ERR_SOURCE_UNREADABLE, kData},
                              {ERR_SOURCE_UNREADABLE, kData}},
                    OrderCase{"read-only data",
                              4,
                              4,
                              Key::k32,
                              16,
                              Buffer::kGood,
                              Buffer::kReadOnly,
                              {ERR_TARGET_UNWRITABLE, kData},
                              {ERR_TARGET_UNWRITABLE, kData}},
                    OrderCase{"read-only vector is fine for decrypt",
                              8,
                              8,
                              Key::kShort,
                              96,
                              Buffer::kReadOnly,
                              Buffer::kGood,
                              {ERR_TARGET_UNWRITABLE, kArgs},
                              {kOk, kDone}}));

// --- The vector ---------------------------------------------------------------

TEST_F(CipherOperations, EncryptsUnderTheVectorItDrawsForEveryShape) {
  // Exactly 32 characters, so 8-word keys take the whole text and shorter key sizes take a prefix.
  const KeyText key("a key of 32 characters, no more.");
  for (uint32_t nb : kSizes) {
    for (uint32_t nk : kSizes) {
      // A different first word for each shape, for example 0x6008 for nb 6 and nk 8. Vectors
      // therefore differ across shapes.
      UseScriptedSource(0x1000 * nb + nk);
      // Three blocks of data per shape, with the pattern varied by nb + nk.
      const Bytes plain = Pattern(std::size_t{4} * nb * 3, nb + nk);
      Bytes data = plain;
      Bytes iv;
      ASSERT_EQ(Encrypt(data, nb, nk, iv, key), 1);
      EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
      // One 32-bit draw per vector word, handed back least significant byte first.
      EXPECT_EQ(g_script.draws, static_cast<int>(nb));
      EXPECT_EQ(iv, g_script.Vector(nb));
      // An independent implementation keyed with the same first 4 * nk bytes of the text. It is
      // run in CBC mode under the vector the call handed back.
      const ReferenceRijndael reference(static_cast<int>(nb), static_cast<int>(nk), key.First(nk));
      EXPECT_EQ(ToHex(data), ToHex(reference.EncryptCbc(iv, plain))) << nb << "/" << nk;
      // Decrypting in place with the returned vector must restore the plaintext.
      ASSERT_EQ(Decrypt(data, nb, nk, iv, key), 1);
      EXPECT_EQ(data, plain) << nb << "/" << nk;
    }
  }
}

// A source that fails must not let a predictable vector out: the call fails
// at the vector step, the vector buffer is zeroed, the data is untouched and
// no key is set.
TEST_F(CipherOperations, FailedRandomDrawFailsTheCallAndZeroesTheVector) {
  for (uint32_t nb : kSizes) {
    // The failure is placed at every draw position in turn, from the first word of the vector to
    // the last.
    for (int failAt = 0; failAt < static_cast<int>(nb); ++failAt) {
      {
        const Bytes plain = Pattern(std::size_t{4} * nb * 2);
        Bytes data = plain;
        // Prefilled with 0xA5, so zeroing is visible.
        Bytes iv(std::size_t{4} * nb, 0xA5);
        UseScriptedSource(0x77, failAt);
        SetStatus(0);
        // Key size 6 and the short text "key" are valid, so only the draw can fail the call.
        EXPECT_EQ(Encrypt(data, nb, 6, iv, KeyText("key")), 0);
        EXPECT_EQ(LastStatus(), ERR_CIPHER_ENCRYPT_FAILED);
        EXPECT_EQ(g_script.draws, failAt + 1) << "drawing stops at the failure";
        // The whole vector is zero: neither the words drawn before the failure nor the junk word
        // survive.
        EXPECT_EQ(iv, Bytes(std::size_t{4} * nb, 0)) << nb << " fails at " << failAt;
        EXPECT_EQ(data, plain);
      }
    }
  }
}

TEST_F(CipherOperations, RandomDrawComesAfterTheVectorChecksAndBeforeTheDataChecks) {
  Bytes iv(16, 0xA5);
  // The source fails on its very first draw.
  UseScriptedSource(1, 0);
  GuardedBuffer readOnlyIv(16);
  readOnlyIv.Protect(Access::kReadOnly);
  // A read-only vector is refused before any draw. The null data, which would be refused later, is
  // never reached.
  EXPECT_EQ(::encrypt(nullptr, 4, 4, readOnlyIv.data(), "key", 16), 0);
  EXPECT_EQ(LastStatus(), ERR_TARGET_UNWRITABLE);
  EXPECT_EQ(g_script.draws, 0);

  // With a writable vector the failed draw decides the status, not the null data. The draw
  // therefore sits between the vector checks and the data checks, and the vector is still zeroed.
  EXPECT_EQ(::encrypt(nullptr, 4, 4, iv.data(), "key", 16), 0);
  EXPECT_EQ(LastStatus(), ERR_CIPHER_ENCRYPT_FAILED);
  EXPECT_EQ(iv, Bytes(16, 0));
}

// No scripted source is installed here, since SetUp cleared it, so the two vectors come from
// whatever source the platform provides.
TEST_F(CipherOperations, TwoEncryptionsDrawDifferentVectors) {
  const KeyText key("same key");
  for (uint32_t nb : kSizes) {
    const Bytes plain = Pattern(std::size_t{4} * nb * 4);
    Bytes first = plain;
    Bytes second = plain;
    Bytes firstIv;
    Bytes secondIv;
    ASSERT_EQ(Encrypt(first, nb, 4, firstIv, key), 1);
    ASSERT_EQ(Encrypt(second, nb, 4, secondIv, key), 1);
    // With at least 128 random bits per vector, equal vectors would be a negligible chance.
    EXPECT_NE(firstIv, secondIv);
    // Same key and plaintext, different vector, so the ciphertext must differ too.
    EXPECT_NE(first, second);
    ASSERT_EQ(Decrypt(first, nb, 4, firstIv, key), 1);
    ASSERT_EQ(Decrypt(second, nb, 4, secondIv, key), 1);
    EXPECT_EQ(first, plain);
    EXPECT_EQ(second, plain);
  }
}

// --- Known answers through the operations --------------------------------------

TEST_F(CipherOperations, NistCbcVectorsThroughEncryptAndDecrypt) {
  const std::vector<CbcVector> vectors = LoadAesCbcVectors();
  // Guards against an empty or truncated vector file, which would make the loop pass vacuously.
  ASSERT_GT(vectors.size(), 1000u);
  for (const CbcVector& v : vectors) {
    // Raw key bytes are copied over the zeroed buffer. AES keys of at most 32 bytes leave a NUL
    // after them.
    KeyText key("");
    std::memcpy(key.bytes, v.key.data(), v.key.size());  // NUL-terminated by the padding
    // Key lengths of 16, 24 and 32 bytes give 4, 6 and 8 words.
    const auto nk = static_cast<uint32_t>(v.key.size() / 4);

    Bytes data = v.ciphertext;
    // Decrypt takes the record's vector directly as an argument.
    ASSERT_EQ(Decrypt(data, 4, nk, v.iv, key), 1) << v.where;
    EXPECT_EQ(ToHex(data), ToHex(v.plaintext)) << v.where;

    // The record's vector as the words the source hands out.
    UseScriptedSource();
    Bytes iv;
    // A local struct gives a plain function the record's vector through a static pointer. Reading
    // word i little-endian reproduces the record's bytes, because encrypt stores each drawn word
    // least significant byte first.
    struct Words {
      static const Bytes*& Vector() {
        static const Bytes* vector = nullptr;
        return vector;
      }
      static bool Draw(uint32_t* value) {
        *value = load_le32(Vector()->data() + std::size_t{4} * g_script.draws++);
        return true;
      }
    };
    // Must be set before the source is installed, since Draw dereferences it.
    Words::Vector() = &v.iv;
    platform::SetRandomWordSource(&Words::Draw);
    data = v.plaintext;
    // The record's ciphertext only comes out if the library uses exactly the four drawn words as
    // the vector.
    ASSERT_EQ(Encrypt(data, 4, nk, iv, key), 1) << v.where;
    EXPECT_EQ(iv, v.iv) << v.where;
    EXPECT_EQ(ToHex(data), ToHex(v.ciphertext)) << v.where;
  }
}

TEST_F(CipherOperations, RijndaelVectorsThroughDecrypt) {
  std::vector<RijndaelVector> vectors = LoadIndividualVectors();
  const std::vector<RijndaelVector> tables = LoadVariableKeyAndTextVectors();
  // Every 16th record of the tables: all shapes, in reasonable time.
  for (std::size_t i = 0; i < tables.size(); i += 16) vectors.push_back(tables[i]);
  // Every individual record, plus the sampled table records, covering all block and key sizes.
  for (const RijndaelVector& v : vectors) {
    KeyText key("");
    std::memcpy(key.bytes, v.key.data(), v.key.size());
    Bytes data = v.ciphertext;
    // With an all-zero vector the CBC XOR on the first block changes nothing, so that block's
    // result is the raw Rijndael decryption.
    ASSERT_EQ(Decrypt(data, v.blockWords, v.keyWords, Bytes(std::size_t{4} * v.blockWords, 0), key),
              1)
        << v.where;
    EXPECT_EQ(ToHex(data), ToHex(v.plaintext)) << v.where;
  }
}

#ifdef TERVANE_HAVE_OPENSSL
// encrypt, then AES-CBC decryption by OpenSSL under the first 4 * keyWords
// bytes of the key text and the vector encrypt handed back.
TEST_F(CipherOperations, OpenSslDecryptsWhatEncryptProduces) {
  const struct {
    uint32_t keyWords;
    const EVP_CIPHER* cipher;
  } ciphers[] = {{4, EVP_aes_128_cbc()}, {6, EVP_aes_192_cbc()}, {8, EVP_aes_256_cbc()}};
  // Texts of many lengths. Short ones reach OpenSSL padded with NULs by KeyText, and long ones cut
  // to the key size.
  const char* texts[] = {"",
                         "k",
                         "exactly sixteen!",
                         "twenty-four characters..",
                         "thirty-two characters of keytext",
                         "a text cut at the key size"};
  // A fixed seed, so the plaintexts are the same on every run.
  std::mt19937 random(512);
  for (const auto& c : ciphers) {
    for (const char* text : texts) {
      for (const std::size_t blocks : {1u, 2u, 7u, 64u}) {
        const KeyText key(text);
        Bytes plain(16 * blocks);
        for (uint8_t& b : plain) b = static_cast<uint8_t>(random());
        Bytes data = plain;
        Bytes iv;
        ASSERT_EQ(Encrypt(data, 4, c.keyWords, iv, key), 1);

        // OpenSSL gets the same bytes the library keys with: the first 4 * keyWords bytes of the
        // padded text.
        const Bytes keyBytes = key.First(c.keyWords);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_DecryptInit_ex(context, c.cipher, nullptr, keyBytes.data(), iv.data()), 1);
        // Encrypt adds no padding and the data is whole blocks. With padding on, the final call
        // would expect a padding block and fail.
        EVP_CIPHER_CTX_set_padding(context, 0);
        // EVP_DecryptUpdate may write up to the input length plus one block, hence the 16 extra
        // bytes.
        Bytes out(data.size() + 16);
        int written = 0;
        int last = 0;
        ASSERT_EQ(EVP_DecryptUpdate(context, out.data(), &written, data.data(),
                                    static_cast<int>(data.size())),
                  1);
        ASSERT_EQ(EVP_DecryptFinal_ex(context, out.data() + written, &last), 1);
        EVP_CIPHER_CTX_free(context);
        out.resize(written + last);
        EXPECT_EQ(out, plain) << c.keyWords << " words, key \"" << text << "\"";
      }
    }
  }
}
#endif

// --- The key --------------------------------------------------------------------

TEST_F(CipherOperations, OnlyTheFirstKeyBytesAreKey) {
  const Bytes plain = Pattern(96);
  for (uint32_t nk : kSizes) {
    // Equal in the first 4 * nk bytes, different after them: in the text
    // itself while it has room, else past the NUL of a 32-character text.
    const std::string prefix =
        std::string("0123456789abcdefghijklmnopqrstuv").substr(0, std::size_t{4} * nk);
    // For nk 8 the prefix already holds 32 characters. A NUL lets the texts go on differing
    // without counting over 32. For nk 4, "0123456789abcdef" + "one" is only 19 characters.
    const std::string after = nk < 8 ? "" : std::string(1, '\0');
    const KeyText a(prefix + after + "one");
    const KeyText b(prefix + after + "other");
    for (uint32_t nb : kSizes) {
      // The same first word for both runs, so both encryptions draw the same vector. The second
      // Encrypt rewrites iv with identical bytes.
      UseScriptedSource(nb);
      Bytes withA = plain;
      Bytes iv;
      ASSERT_EQ(Encrypt(withA, nb, nk, iv, a), 1);
      UseScriptedSource(nb);
      Bytes withB = plain;
      ASSERT_EQ(Encrypt(withB, nb, nk, iv, b), 1);
      // Identical ciphertext shows that bytes past 4 * nk play no part in the key.
      EXPECT_EQ(withA, withB) << nb << "/" << nk;
      Bytes back = withA;
      ASSERT_EQ(Decrypt(back, nb, nk, iv, b), 1);
      EXPECT_EQ(back, plain);
    }
  }
  // A short text: its NUL and the bytes after it, up to the key size, are
  // key bytes too.
  KeyText shortA("abc");
  KeyText shortB("abc");
  // Index 9 lies past the NUL at index 3 but within the 16 key bytes, so the two keys differ.
  shortB.bytes[9] = 'x';
  UseScriptedSource();
  Bytes withA = plain;
  Bytes iv;
  ASSERT_EQ(Encrypt(withA, 4, 4, iv, shortA), 1);
  Bytes withB = plain;
  ASSERT_EQ(Decrypt(withB, 4, 4, iv, shortB), 1);
  // Decrypting A's ciphertext under B must not give the plaintext back, so the padding bytes count
  // as key.
  EXPECT_NE(withB, plain);
  // The reference key is "abc" followed by 13 zero bytes.
  const ReferenceRijndael reference(4, 4, shortA.First(4));
  EXPECT_EQ(ToHex(withA), ToHex(reference.EncryptCbc(iv, plain)));
}

// The library counts characters of the multibyte encoding in force (the
// locale's on POSIX, the runtime's multibyte code page on Windows).
class MultibyteKey : public CipherOperations {
 protected:
  // Tests are skipped where no multibyte encoding can be put in force.
  void SetUp() override {
    CipherOperations::SetUp();
    if (!UseMultibyteEncoding(&encoding)) GTEST_SKIP() << "no multibyte encoding here";
  }
  // The single-byte encoding is restored before the base teardown, so later tests count characters
  // as bytes again.
  void TearDown() override {
    UseSingleByteEncoding();
    CipherOperations::TearDown();
  }

  // Return values are ignored and only the status is compared. One 8-word block and an 8-word key
  // mean only the key text's length can fail the call.
  uint32_t StatusFor(const std::string& text) {
    const KeyText key(text);
    Bytes data = Pattern(32);
    Bytes iv;
    Encrypt(data, 8, 8, iv, key);
    const uint32_t encryptStatus = LastStatus();
    Decrypt(data, 8, 8, iv, key);
    // Decrypt gets the same text and must report the same status as encrypt.
    EXPECT_EQ(LastStatus(), encryptStatus) << "decrypt counts as encrypt does";
    return encryptStatus;
  }

  MultibyteEncoding encoding;
};

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST_F(MultibyteKey, CountsCharactersNotBytes) {
  const std::string& twoBytes = encoding.twoByteCharacter;
  // Cases sit on either side of the 32-character limit. In the mixed case each piece is 3
  // characters, so 10 pieces plus "ab" make 32.
  const struct {
    const char* what;
    std::string text;
    uint32_t status;
  } cases[] = {
      {"32 two-byte characters", Repeat(twoBytes, 32), TERVANE_ERROR_SUCCESS},
      {"33 two-byte characters", Repeat(twoBytes, 33), ERR_CIPHER_KEY_TOO_LONG},
      {"a lead byte before the NUL is no character", Repeat(twoBytes, 32) + encoding.leadByte,
       TERVANE_ERROR_SUCCESS},
      {"32 one-byte characters above 0x7F", Repeat(encoding.highSingleByte, 32),
       TERVANE_ERROR_SUCCESS},
      {"33 one-byte characters above 0x7F", Repeat(encoding.highSingleByte, 33),
       ERR_CIPHER_KEY_TOO_LONG},
      {"mixed, 32 characters", Repeat(twoBytes + "k" + encoding.highSingleByte, 10) + "ab",
       TERVANE_ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusFor(c.text), c.status) << encoding.name << ": " << c.what;
  }
  // Under a single-byte encoding each two-byte character counts as two characters. 32 of them are
  // 64 characters and refused; 16 are 32 and pass.
  UseSingleByteEncoding();
  EXPECT_EQ(StatusFor(Repeat(twoBytes, 32)), ERR_CIPHER_KEY_TOO_LONG) << "single-byte: 64 bytes";
  EXPECT_EQ(StatusFor(Repeat(twoBytes, 16)), TERVANE_ERROR_SUCCESS) << "single-byte: 32 bytes";
}

TEST_F(MultibyteKey, OnlyTheFirstBytesOfALongMultibyteTextAreKey) {
  const KeyText key(Repeat(encoding.twoByteCharacter, 30) + "xy");  // 32 characters, 62 bytes
  const Bytes plain = Pattern(64);
  for (uint32_t nk : kSizes) {
    UseScriptedSource(nk);
    Bytes data = plain;
    Bytes iv;
    ASSERT_EQ(Encrypt(data, 4, nk, iv, key), 1);
    // Key bytes are cut by bytes, not characters. For nk 8 the key is 32 of the 62 bytes, which is
    // the first 16 characters.
    const ReferenceRijndael reference(4, static_cast<int>(nk), key.First(nk));
    EXPECT_EQ(ToHex(data), ToHex(reference.EncryptCbc(iv, plain))) << nk;
    ASSERT_EQ(Decrypt(data, 4, nk, iv, key), 1);
    EXPECT_EQ(data, plain);
  }
}

// Counting the key text stops at its 33rd character: a text that runs
// straight into an inaccessible page past that point is refused as too
// long, without a fault, and a 32-character one at the page's edge is not
// read past its NUL.
TEST_F(CipherOperations, KeyTextIsReadNoFurtherThanItsThirtyThirdCharacter) {
  const Bytes plain = Pattern(32);
  GuardedBuffer endless(33);  // 33 characters, no NUL, then the guard page
  std::memset(endless.data(), 'k', 33);
  GuardedBuffer exact(33);  // 32 characters and the NUL, then the guard page
  std::memset(exact.data(), 'k', 32);
  exact.data()[32] = 0;
  for (bool encrypting : {true, false}) {
    SCOPED_TRACE(encrypting ? "encrypt" : "decrypt");
    // A 32-byte length is two 16-byte blocks, and 8 key words take the first 32 bytes of the text.
    auto call = [&](const GuardedBuffer& key) {
      Bytes data = plain;
      Bytes iv(16, 0);
      const char* text = reinterpret_cast<const char*>(key.data());
      return encrypting ? ::encrypt(data.data(), 4, 8, iv.data(), text, 32)
                        : ::decrypt(data.data(), 4, 8, iv.data(), text, 32);
    };
    // The 33rd 'k' is the last byte before the guard page. Counting must refuse the text there
    // rather than read on looking for a NUL.
    EXPECT_EQ(call(endless), 0);
    EXPECT_EQ(LastStatus(), ERR_CIPHER_KEY_TOO_LONG);
    // The NUL is the last accessible byte, so the text passes and the call succeeds.
    EXPECT_EQ(call(exact), 1);
    EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
  }
}

// A vector that would overwrite the key before keying, or land inside the
// data it chains, is refused before anything is written.
TEST_F(CipherOperations, VectorOverlappingKeyOrDataIsRefused) {
  struct Case {
    const char* what;
    std::size_t ivAt;  // offsets into one shared buffer
    std::size_t keyAt;
    std::size_t dataAt;
    bool refused;
  };
  // buffer: 256 bytes; key 16 bytes (keyWords 4), data 64 bytes, iv 16.
  const Case cases[] = {
      {"iv is the key", 0, 0, 100, true},
      {"iv ends in the key's first byte", 0, 15, 100, true},
      {"iv starts in the key's last byte", 15, 0, 100, true},
      {"iv right after the key", 16, 0, 100, false},
      {"iv right before the key", 0, 16, 100, false},
      {"iv inside data", 120, 0, 100, true},
      {"iv on data's first bytes", 100, 0, 100, true},
      {"iv on data's last byte", 163, 0, 100, true},
      {"iv right after data", 164, 0, 100, false},
      {"iv right before data", 84, 0, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh 256-byte buffer per case. The key's NUL is written at keyAt + 16, so an iv at 16
    // covers that NUL.
    Bytes buffer = Pattern(256);
    std::memcpy(buffer.data() + c.keyAt, "a key of 16 char", 16);
    buffer[c.keyAt + 16] = 0;
    const Bytes before = buffer;
    // 64 bytes is four blocks, so data occupies offsets 100 to 163. That is why 163 overlaps and
    // 164 does not.
    const int result = ::encrypt(buffer.data() + c.dataAt, 4, 4, buffer.data() + c.ivAt,
                                 reinterpret_cast<const char*>(buffer.data() + c.keyAt), 64);
    if (c.refused) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(LastStatus(), ERR_INVALID_PARAMETER);
      // Every byte is unchanged, the vector included, so refusal comes before the draw is written.
      EXPECT_EQ(buffer, before) << "nothing written";
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
      // What came back decrypts with the key as the host holds it.
      Bytes data(buffer.begin() + c.dataAt, buffer.begin() + c.dataAt + 64);
      const Bytes iv(buffer.begin() + c.ivAt, buffer.begin() + c.ivAt + 16);
      // Taken from the copy made before the call. In the "iv right after the key" case the key's
      // NUL lies inside the vector and has been overwritten.
      Bytes key(before.begin() + c.keyAt, before.begin() + c.keyAt + 16);
      key.push_back(0);
      ASSERT_EQ(
          ::decrypt(data.data(), 4, 4, iv.data(), reinterpret_cast<const char*>(key.data()), 64),
          1);
      EXPECT_EQ(data, Bytes(before.begin() + c.dataAt, before.begin() + c.dataAt + 64));
    }
  }
}

// --- Behaviour across calls --------------------------------------------------------

TEST_F(CipherOperations, WrongVectorOrKeyStillSucceedsWithWrongPlaintext) {
  const KeyText key("the key");
  const Bytes plain = Pattern(96);
  Bytes cipher = plain;
  Bytes iv;
  ASSERT_EQ(Encrypt(cipher, 6, 6, iv, key), 1);

  Bytes otherIv = iv;
  // Flips bits in byte 5 of the vector.
  otherIv[5] ^= 0x21;
  Bytes data = cipher;
  ASSERT_EQ(Decrypt(data, 6, 6, otherIv, key), 1);
  EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
  // In CBC the first plaintext block is its block decryption XOR the vector. The flip therefore
  // shows up in the same byte of the first block only, while later blocks XOR with ciphertext
  // blocks.
  EXPECT_EQ(data[5], plain[5] ^ 0x21);
  data[5] = plain[5];
  EXPECT_EQ(data, plain) << "only the first block changes";

  data = cipher;
  // One character differs, and the call still succeeds, since nothing checks whether the plaintext
  // is right.
  ASSERT_EQ(Decrypt(data, 6, 6, iv, KeyText("the kez")), 1);
  // 96 bytes of 24-byte blocks is 4 blocks. Every one of them must be garbled under the wrong key.
  for (int block = 0; block < 4; ++block) {
    EXPECT_NE(
        Bytes(data.begin() + std::size_t{24} * block, data.begin() + std::size_t{24} * (block + 1)),
        Bytes(plain.begin() + std::size_t{24} * block,
              plain.begin() + std::size_t{24} * (block + 1)));
  }
}

TEST_F(CipherOperations, ARefusedDataBufferLeavesLaterCallsWorking) {
  const KeyText key("kept");
  Bytes data = Pattern(32);
  Bytes iv;
  ASSERT_EQ(Encrypt(data, 8, 4, iv, key), 1);
  ASSERT_EQ(Decrypt(data, 8, 4, iv, key), 1);
  EXPECT_EQ(data, Pattern(32));

  // Refused at the data check, after keying. The round trip that follows shows the refusal left no
  // state that breaks later calls.
  EXPECT_EQ(::decrypt(nullptr, 8, 4, iv.data(), key.bytes, 32), 0);
  EXPECT_EQ(LastStatus(), ERR_SOURCE_UNREADABLE);
  // Encrypt draws a fresh vector into iv, so decrypt below uses the new one.
  ASSERT_EQ(Encrypt(data, 8, 4, iv, key), 1);
  ASSERT_EQ(Decrypt(data, 8, 4, iv, key), 1);
  EXPECT_EQ(data, Pattern(32));
}

TEST_F(CipherOperations, SuccessReplacesAnEarlierStatus) {
  Bytes data = Pattern(16);
  Bytes iv;
  // Key size 5 is refused.
  ASSERT_EQ(Encrypt(data, 4, 5, iv, KeyText("k")), 0);
  ASSERT_EQ(LastStatus(), ERR_CIPHER_KEY_SIZE);
  // The successful call must overwrite the stored error, not just leave it in place.
  ASSERT_EQ(Encrypt(data, 4, 4, iv, KeyText("k")), 1);
  EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
  // A 40-character text is over the 32-character limit.
  ASSERT_EQ(Decrypt(data, 4, 4, iv, KeyText(std::string(40, 'k'))), 0);
  ASSERT_EQ(LastStatus(), ERR_CIPHER_KEY_TOO_LONG);
  ASSERT_EQ(Decrypt(data, 4, 4, iv, KeyText("k")), 1);
  EXPECT_EQ(LastStatus(), TERVANE_ERROR_SUCCESS);
}

// --- Exceptions -------------------------------------------------------------------

// A call allocates nothing but the holder, after an out-of-memory failure
// dropped it: that allocation failing ends the call before anything is read
// or written, and the next call recovers.
TEST_F(CipherOperations, OutOfMemoryForTheHolderFailsTheCallAndTheNextCallRecovers) {
  // With the holder gone, the next call has to allocate one.
  DestroyHolder();
  UseScriptedSource(0x4242);
  const Bytes plain = Pattern(32);
  Bytes data = plain;
  Bytes iv(16, 0xA5);
  int result;
  bool failed;
  {
    // The braces confine failure to the Encrypt call. happened() is read before the scope ends.
    AllocationFailure failure;
    result = Encrypt(data, 4, 4, iv, KeyText("k"));
    failed = failure.happened();
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
  EXPECT_STREQ(LastErrorText(), "bad allocation");
  // The failed allocation leaves no holder behind.
  EXPECT_EQ(g_pTervane, nullptr);
  EXPECT_EQ(iv, Bytes(16, 0xA5)) << "nothing drawn before the holder";
  EXPECT_EQ(data, plain);

  // The next call allocates the holder afresh and the round trip works.
  ASSERT_EQ(Encrypt(data, 4, 4, iv, KeyText("k")), 1);
  ASSERT_NE(g_pTervane, nullptr);
  ASSERT_EQ(Decrypt(data, 4, 4, iv, KeyText("k")), 1);
  EXPECT_EQ(data, plain);
}

#ifdef TERVANE_TEST_FAULTS_TRANSLATED
// Real faults inside the operations: the key read by SetKey runs into an
// inaccessible page, or decrypt's unprobed vector cannot be read.
TEST_F(CipherOperations, AFaultInsideACallLeavesTheDataUntouched) {
  GuardedBuffer keyEnd(8);  // "seven!" and a NUL, then the guard page
  // Seven characters and the NUL fill the 8 bytes. Every key size in kSizes needs at least 16
  // bytes, so keying reads into the guard page.
  std::memcpy(keyEnd.data(), "seven!!", 8);
  const Bytes plain = Pattern(32);
  Bytes data = plain;
  Bytes iv(16, 0);
  // The same data is reused, since each failing call must leave it unchanged.
  for (uint32_t nk : kSizes) {
    EXPECT_EQ(::encrypt(data.data(), 4, nk, iv.data(), reinterpret_cast<char*>(keyEnd.data()), 32),
              0);
    EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
    EXPECT_EQ(data, plain);
  }
  // A zero-size buffer, so its data() starts at the guard page itself.
  GuardedBuffer noVector(0);
  // 17 bytes hold the 16 key bytes that 4 key words read, plus a NUL.
  const char key[17] = "key";  // the 16 key bytes that keying reads, NUL-padded
  EXPECT_EQ(::decrypt(data.data(), 4, 4, noVector.data(), key, 32), 0);
  EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
  EXPECT_EQ(data, plain) << "the vector is read before any block";
}
#endif

}  // namespace
}  // namespace tervane::test
