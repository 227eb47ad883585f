// SPDX-License-Identifier: Apache-2.0
// CBC in pieces: pieces of any number of blocks chain on exactly as one call
// over all of them, for every shape on the path the run takes (the suite
// runs once per path, see CMakeLists.txt), against the NIST answers and the
// reference Rijndael; and every failure, from a refused argument to a
// fault, ends the stream with its state wiped.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cipher/cipher_vectors.h"
#include "cipher/rijndael_reference.h"
#include "common/bytes.h"
#include "frame/holder.h"
#include "platform/random_source.h"
#include "support/guarded_buffer.h"
#include "support/hex.h"
#include "support/host.h"
#include "tervane.h"

namespace tervane::test {
namespace {

const uint32_t kSizes[] = {4, 6, 8};

// Key bytes in a zero-filled buffer: NUL-terminated whatever they hold.
struct KeyText {
  char bytes[64] = {};
  explicit KeyText(const Bytes& key) { std::memcpy(bytes, key.data(), key.size()); }
};

// The vector words a begin draws, scripted: the record's own vector.
const Bytes* g_vector = nullptr;
int g_draws = 0;
bool VectorWords(uint32_t* value) {
  *value = load_le32(g_vector->data() + std::size_t{4} * g_draws++);
  return true;
}
bool FailingSource(uint32_t* value) {
  *value = 0x5EC2E7;
  return false;
}

bool AllZero(const void* memory, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(memory);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Runs data through a begun state in pieces of the given numbers of blocks,
// the last piece taking what is left; false at the first failed update.
bool UpdateInPieces(tervane_cbc_state* state, Bytes& data, std::size_t blockBytes,
                    const std::vector<std::size_t>& pieces) {
  std::size_t at = 0;
  for (std::size_t blocks : pieces) {
    const std::size_t n = std::min(blocks * blockBytes, data.size() - at);
    if (tervane_cbc_update(state, data.data() + at, static_cast<uint32_t>(n)) != 1) return false;
    at += n;
  }
  return tervane_cbc_update(state, data.data() + at, static_cast<uint32_t>(data.size() - at)) == 1;
}

class StreamCipher : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetRandomWordSource(nullptr);
    EnsureHolder();
  }
  void TearDown() override { platform::SetRandomWordSource(nullptr); }
};

// The NIST CBC records, each block a piece of its own (and the whole at
// once), both ways; encryption draws the record's vector.
TEST_F(StreamCipher, NistCbcVectorsBlockByBlock) {
  const std::vector<CbcVector> vectors = LoadAesCbcVectors();
  ASSERT_GT(vectors.size(), 1000u);
  for (const CbcVector& v : vectors) {
    const KeyText key(v.key);
    const auto nk = static_cast<uint32_t>(v.key.size() / 4);
    const std::size_t blocks = v.plaintext.size() / 16;
    for (const std::vector<std::size_t>& pieces :
         {std::vector<std::size_t>(blocks, 1), std::vector<std::size_t>{}}) {
      g_vector = &v.iv;
      g_draws = 0;
      platform::SetRandomWordSource(&VectorWords);
      tervane_cbc_state state;
      Bytes iv(16);
      ASSERT_EQ(tervane_cbc_encrypt_begin(&state, 4, nk, iv.data(), key.bytes), 1) << v.where;
      EXPECT_EQ(iv, v.iv) << v.where;
      Bytes data = v.plaintext;
      ASSERT_TRUE(UpdateInPieces(&state, data, 16, pieces)) << v.where;
      EXPECT_EQ(ToHex(data), ToHex(v.ciphertext)) << v.where;
      ASSERT_EQ(tervane_cbc_end(&state), 1);

      ASSERT_EQ(tervane_cbc_decrypt_begin(&state, 4, nk, v.iv.data(), key.bytes), 1) << v.where;
      data = v.ciphertext;
      ASSERT_TRUE(UpdateInPieces(&state, data, 16, pieces)) << v.where;
      EXPECT_EQ(ToHex(data), ToHex(v.plaintext)) << v.where;
      ASSERT_EQ(tervane_cbc_end(&state), 1);
    }
  }
}

// Every shape, in pieces that cross the paths' multi-block strides (the
// wide decryptions take 4 or 8 blocks at once): the reference Rijndael's CBC
// and the one-shot calls agree with the stream, both ways.
TEST_F(StreamCipher, EveryShapeInPiecesMatchesOneCall) {
  std::mt19937 random(22);
  const std::vector<std::vector<std::size_t>> splits = {
      {37}, {1, 1, 1}, {0, 3, 0, 9, 17}, {8, 8, 4, 2, 1}, {5, 11, 7}, {36}};
  for (uint32_t nb : kSizes) {
    for (uint32_t nk : kSizes) {
      const std::size_t blockBytes = 4 * std::size_t{nb};
      Bytes keyBytes(4 * std::size_t{nk});
      for (uint8_t& b : keyBytes) b = static_cast<uint8_t>(1 + random() % 255);
      const KeyText key(keyBytes);
      const ReferenceRijndael reference(static_cast<int>(nb), static_cast<int>(nk), keyBytes);
      const Bytes plain = Pattern(37 * blockBytes, nb * 10 + nk);
      for (const std::vector<std::size_t>& pieces : splits) {
        const std::string shape = std::to_string(nb) + "/" + std::to_string(nk);
        tervane_cbc_state state;
        Bytes iv(blockBytes);
        ASSERT_EQ(tervane_cbc_encrypt_begin(&state, nb, nk, iv.data(), key.bytes), 1) << shape;
        Bytes sealed = plain;
        ASSERT_TRUE(UpdateInPieces(&state, sealed, blockBytes, pieces)) << shape;
        ASSERT_EQ(tervane_cbc_end(&state), 1);
        EXPECT_EQ(ToHex(sealed), ToHex(reference.EncryptCbc(iv, plain))) << shape;

        Bytes opened = sealed;
        ASSERT_EQ(::decrypt(opened.data(), nb, nk, iv.data(), key.bytes,
                            static_cast<uint32_t>(opened.size())),
                  1);
        EXPECT_EQ(opened, plain) << shape << ": one decrypt call of the stream";

        Bytes oneCall = plain;
        Bytes oneCallIv(blockBytes);
        ASSERT_EQ(::encrypt(oneCall.data(), nb, nk, oneCallIv.data(), key.bytes,
                            static_cast<uint32_t>(oneCall.size())),
                  1);
        ASSERT_EQ(tervane_cbc_decrypt_begin(&state, nb, nk, oneCallIv.data(), key.bytes), 1);
        ASSERT_TRUE(UpdateInPieces(&state, oneCall, blockBytes, pieces)) << shape;
        ASSERT_EQ(tervane_cbc_end(&state), 1);
        EXPECT_EQ(oneCall, plain) << shape << ": the stream of one encrypt call";
      }
    }
  }
}

// A key text shorter than the key: its NUL and the bytes after it are key
// bytes, as the one-shot calls take them.
TEST_F(StreamCipher, ShortKeyTextIsTakenAsEncryptTakesIt) {
  char key[40] = "short";
  key[20] = 'x';  // beyond the NUL, inside a 256-bit key
  const Bytes plain = Pattern(64, 1);
  tervane_cbc_state state;
  Bytes iv(16);
  Bytes data = plain;
  ASSERT_EQ(tervane_cbc_encrypt_begin(&state, 4, 8, iv.data(), key), 1);
  ASSERT_EQ(tervane_cbc_update(&state, data.data(), 64), 1);
  ASSERT_EQ(tervane_cbc_end(&state), 1);
  ASSERT_EQ(::decrypt(data.data(), 4, 8, iv.data(), key, 64), 1);
  EXPECT_EQ(data, plain);
}

// Begin's refusals, in the one-shot calls' order; each leaves the state
// ended (all zero) when it could be written, and the vector untouched or
// zeroed.
TEST_F(StreamCipher, BeginRefusals) {
  const KeyText key(Bytes(32, 'k'));
  std::string longKey(33, 'L');
  struct Case {
    const char* what;
    uint32_t nb, nk;
    const char* key;
    uint32_t status;
  } cases[] = {
      {"block size 5", 5, 4, key.bytes, ERR_CIPHER_BLOCK_SIZE},
      {"block size 0", 0, 4, key.bytes, ERR_CIPHER_BLOCK_SIZE},
      {"key size 7", 4, 7, key.bytes, ERR_CIPHER_KEY_SIZE},
      {"a 33-character key", 4, 4, longKey.c_str(), ERR_CIPHER_KEY_TOO_LONG},
  };
  for (const Case& c : cases) {
    for (bool encrypting : {true, false}) {
      tervane_cbc_state state;
      unsigned char iv[32] = {1};
      ASSERT_EQ(tervane_cbc_decrypt_begin(&state, 4, 4, iv, key.bytes), 1);  // a live state
      const int result = encrypting ? tervane_cbc_encrypt_begin(&state, c.nb, c.nk, iv, c.key)
                                    : tervane_cbc_decrypt_begin(&state, c.nb, c.nk, iv, c.key);
      EXPECT_EQ(result, 0) << c.what;
      EXPECT_EQ(LastStatus(), c.status) << c.what;
      EXPECT_TRUE(AllZero(&state, sizeof state)) << c.what << ": the old state was not wiped";
    }
  }

  tervane_cbc_state state;
  alignas(8) unsigned char wide[sizeof state + 8] = {};
  unsigned char iv[16];
  EXPECT_EQ(tervane_cbc_encrypt_begin(wide + 4, 4, 4, iv, key.bytes), 0);
  EXPECT_EQ(LastStatus(), ERR_STATE_MISALIGNED);
  EXPECT_EQ(tervane_cbc_decrypt_begin(nullptr, 4, 4, iv, key.bytes), 0);
  EXPECT_EQ(LastStatus(), ERR_TARGET_UNWRITABLE);
  // The vector over the key, over the state, unwritable.
  KeyText keyAndVector(Bytes(16, 'v'));
  EXPECT_EQ(tervane_cbc_encrypt_begin(&state, 4, 4,
                                      reinterpret_cast<unsigned char*>(keyAndVector.bytes) + 8,
                                      keyAndVector.bytes),
            0);
  EXPECT_EQ(LastStatus(), ERR_INVALID_PARAMETER);
  EXPECT_EQ(tervane_cbc_encrypt_begin(&state, 4, 4, state.opaque + 100, key.bytes), 0);
  EXPECT_EQ(LastStatus(), ERR_INVALID_PARAMETER);
  GuardedBuffer guarded(64);
  guarded.Protect(Access::kReadOnly);
  EXPECT_EQ(tervane_cbc_encrypt_begin(&state, 4, 4, guarded.data(), key.bytes), 0);
  EXPECT_EQ(LastStatus(), ERR_TARGET_UNWRITABLE);
  EXPECT_TRUE(AllZero(&state, sizeof state));

  // No random vector: nothing handed back, no stream.
  platform::SetRandomWordSource(&FailingSource);
  unsigned char drawn[16];
  std::memset(drawn, 0xAB, sizeof drawn);
  EXPECT_EQ(tervane_cbc_encrypt_begin(&state, 4, 4, drawn, key.bytes), 0);
  EXPECT_EQ(LastStatus(), ERR_CIPHER_ENCRYPT_FAILED);
  EXPECT_TRUE(AllZero(drawn, sizeof drawn));
  EXPECT_TRUE(AllZero(&state, sizeof state));
  platform::SetRandomWordSource(nullptr);

  // The key and decrypt's vector are read unchecked, as by the one-shot
  // calls: a fault there is contained, and the state is wiped all the same.
  GuardedBuffer unreadable(64);
  unreadable.Protect(Access::kNone);
  ASSERT_EQ(tervane_cbc_decrypt_begin(&state, 4, 4, iv, key.bytes), 1);
  EXPECT_EQ(tervane_cbc_decrypt_begin(&state, 4, 4, unreadable.data(), key.bytes), 0);
  EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
  EXPECT_TRUE(AllZero(&state, sizeof state));
  ASSERT_EQ(tervane_cbc_decrypt_begin(&state, 4, 4, iv, key.bytes), 1);
  EXPECT_EQ(
      tervane_cbc_decrypt_begin(&state, 4, 4, iv, reinterpret_cast<const char*>(unreadable.data())),
      0);
  EXPECT_EQ(LastStatus(), ERR_EXCEPTION);
  EXPECT_TRUE(AllZero(&state, sizeof state));
}

// A begin wipes the state before it reads the key and decryption's vector:
// either one lying in the state would be read as zeros, and the stream keyed
// with them. Refused instead; bytes that end where the state begins are not
// in it.
TEST_F(StreamCipher, KeyOrVectorInTheStateIsRefused) {
  struct Room {
    char before[16];
    tervane_cbc_state state;
  };
  static_assert(offsetof(Room, state) == 16, "the state right after the bytes before it");
  enum Place { kApart, kInState, kRunningIn, kRightBefore };
  struct Case {
    const char* what;
    bool encrypting;
    Place key, iv;
    int result;
  } cases[] = {
      {"encryption key in the state", true, kInState, kApart, 0},
      {"encryption key running into the state", true, kRunningIn, kApart, 0},
      {"decryption key in the state", false, kInState, kApart, 0},
      {"decryption vector in the state", false, kApart, kInState, 0},
      {"decryption vector running into the state", false, kApart, kRunningIn, 0},
      {"encryption key right before the state", true, kRightBefore, kApart, 1},
      {"decryption key right before the state", false, kRightBefore, kApart, 1},
      {"decryption vector right before the state", false, kApart, kRightBefore, 1},
  };
  const Bytes keyBytes(16, 'm');
  const KeyText apartKey(keyBytes);
  for (const Case& c : cases) {
    Room room{};
    unsigned char apartIv[16] = {9};
    ASSERT_EQ(tervane_cbc_decrypt_begin(&room.state, 4, 4, apartIv, apartKey.bytes), 1);
    auto place = [&room](Place where) -> unsigned char* {
      auto* state = room.state.opaque;
      switch (where) {
        case kInState:
          return state + 200;
        case kRunningIn:
          return state - 8;
        case kRightBefore:
          return state - 16;
        case kApart:
          break;
      }
      return nullptr;
    };
    unsigned char* key = place(c.key);
    if (key != nullptr) std::memcpy(key, keyBytes.data(), keyBytes.size());
    unsigned char* iv = place(c.iv);
    if (iv != nullptr) std::memset(iv, 0x77, 16);
    const char* keyText = key != nullptr ? reinterpret_cast<const char*>(key) : apartKey.bytes;
    if (iv == nullptr) iv = apartIv;
    const int result = c.encrypting ? tervane_cbc_encrypt_begin(&room.state, 4, 4, iv, keyText)
                                    : tervane_cbc_decrypt_begin(&room.state, 4, 4, iv, keyText);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(LastStatus(), c.result == 1 ? TERVANE_ERROR_SUCCESS : ERR_INVALID_PARAMETER)
        << c.what;
    if (c.result == 0) {
      EXPECT_TRUE(AllZero(&room.state, sizeof room.state)) << c.what;
    } else {
      ASSERT_EQ(tervane_cbc_end(&room.state), 1) << c.what;
    }
  }
}

// Update's refusals end the stream: the state is wiped and every later
// call is refused as on a state never begun; the data is not written.
TEST_F(StreamCipher, FailedUpdateEndsTheStream) {
  const KeyText key(Bytes(24, 'q'));
  GuardedBuffer guarded(4 * 32);
  std::memset(guarded.data(), 0x5A, guarded.size());
  struct Case {
    const char* what;
    uint32_t nb;
    int data;  // 0 ordinary, 1 unreadable, 2 read-only, 3 inside the state
    uint32_t length;
    uint32_t status;
  } cases[] = {
      {"a partial block", 4, 0, 24, ERR_CIPHER_PARTIAL_BLOCK},
      {"a partial 256-bit block", 8, 0, 48, ERR_CIPHER_PARTIAL_BLOCK},
      {"unreadable data", 4, 1, 32, ERR_SOURCE_UNREADABLE},
      {"read-only data", 4, 2, 32, ERR_TARGET_UNWRITABLE},
      {"data over the state", 4, 3, 32, ERR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    tervane_cbc_state state;
    unsigned char iv[32];
    ASSERT_EQ(tervane_cbc_encrypt_begin(&state, c.nb, 6, iv, key.bytes), 1);
    Bytes data(64, 0x33);
    unsigned char* where = data.data();
    guarded.Protect(Access::kReadWrite);
    if (c.data == 1) guarded.Protect(Access::kNone);
    if (c.data == 2) guarded.Protect(Access::kReadOnly);
    if (c.data == 1 || c.data == 2) where = guarded.data();
    if (c.data == 3) where = state.opaque + 64;
    EXPECT_EQ(tervane_cbc_update(&state, where, c.length), 0) << c.what;
    EXPECT_EQ(LastStatus(), c.status) << c.what;
    EXPECT_TRUE(AllZero(&state, sizeof state)) << c.what;
    if (c.data == 0) {
      EXPECT_EQ(data, Bytes(64, 0x33)) << c.what << ": data written";
    }
    Bytes more(64);
    EXPECT_EQ(tervane_cbc_update(&state, more.data(), 32), 0) << c.what;
    EXPECT_EQ(LastStatus(), ERR_STATE_INVALID) << c.what;
    EXPECT_EQ(tervane_cbc_end(&state), 0) << c.what;
    EXPECT_EQ(LastStatus(), ERR_STATE_INVALID) << c.what;
  }
  guarded.Protect(Access::kReadWrite);
}

// End wipes; a state never begun, ended, damaged, misaligned or of the
// other kind gets a status and is not written.
TEST_F(StreamCipher, StatesThatAreNotLive) {
  const KeyText key(Bytes(16, 'z'));
  tervane_cbc_state state;
  unsigned char iv[32] = {};
  ASSERT_EQ(tervane_cbc_encrypt_begin(&state, 4, 4, iv, key.bytes), 1);
  ASSERT_EQ(tervane_cbc_end(&state), 1);
  EXPECT_TRUE(AllZero(&state, sizeof state));

  auto expectRefused = [](void* memory, uint32_t status, const char* what) {
    Bytes before(static_cast<uint8_t*>(memory),
                 static_cast<uint8_t*>(memory) + sizeof(tervane_cbc_state));
    Bytes data(32, 7);
    EXPECT_EQ(tervane_cbc_update(memory, data.data(), 32), 0) << what;
    EXPECT_EQ(LastStatus(), status) << what;
    EXPECT_EQ(tervane_cbc_update(memory, data.data(), 0), 0) << what;
    EXPECT_EQ(LastStatus(), status) << what;
    EXPECT_EQ(tervane_cbc_end(memory), 0) << what;
    EXPECT_EQ(LastStatus(), status) << what;
    EXPECT_EQ(data, Bytes(32, 7)) << what;
    EXPECT_EQ(std::memcmp(before.data(), memory, before.size()), 0) << what;
  };
  expectRefused(&state, ERR_STATE_INVALID, "an ended state");
  tervane_cbc_state noise;
  for (std::size_t i = 0; i < sizeof noise; ++i) noise.opaque[i] = static_cast<uint8_t>(i * 91 + 5);
  expectRefused(&noise, ERR_STATE_INVALID, "memory never begun");

  tervane_cbc_state live;
  ASSERT_EQ(tervane_cbc_decrypt_begin(&live, 6, 8, iv, key.bytes), 1);
  // The header's words: magic, check, block and key sizes, direction.
  for (std::size_t at : {0u, 4u, 8u, 12u, 16u}) {
    tervane_cbc_state damaged = live;
    damaged.opaque[at] ^= 0x02;
    expectRefused(&damaged, ERR_STATE_INVALID, "a damaged header");
  }
  tervane_digest_state digest;
  ASSERT_EQ(tervane_digest_begin(&digest, TERVANE_SHA512), 1);
  alignas(8) unsigned char room[sizeof(tervane_cbc_state)] = {};
  std::memcpy(room, &digest, sizeof digest);
  expectRefused(room, ERR_STATE_INVALID, "a digest state");
  alignas(8) unsigned char wide[sizeof(tervane_cbc_state) + 8] = {};
  std::memcpy(wide + 4, &live, sizeof live);
  expectRefused(wide + 4, ERR_STATE_MISALIGNED, "a state out of line");
  ASSERT_EQ(tervane_cbc_end(&live), 1);
}

}  // namespace
}  // namespace tervane::test
