// SPDX-License-Identifier: Apache-2.0
// The Rijndael engine from inside: its tables, key schedule, known answers
// for every block and key size, agreement with the byte-matrix reference,
// and the rules for wiping key material.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "cipher/aes.h"
#include "cipher/aes_ni.h"
#include "cipher/cipher_vectors.h"
#include "cipher/engine_state.h"
#include "cipher/key_traces.h"
#include "cipher/rijndael_reference.h"
#include "common/bytes.h"
#include "common/cpu_features.h"
#include "common/path_names.h"
#include "platform/platform.h"
#include "support/guarded_buffer.h"
#include "support/hex.h"

namespace tervane::test {
namespace {

// Block and key lengths in 32-bit words: 4, 6 and 8 words are 128, 192 and 256 bits, the three
// Rijndael shapes each loop below goes through.
const int kSizes[] = {4, 6, 8};

// Keys the engine with Nk taken as the key's byte count over four (a 24-byte key gives 6), then
// encrypts the by-value copy in place and returns it. Every call keys afresh because a run uses up
// its key, as ARunNeedsAFreshKey shows.
Bytes Encrypt(CAES& engine, int blockWords, const Bytes& key, const Bytes& vector, Bytes data) {
  engine.SetKey(blockWords, static_cast<int>(key.size() / 4), key.data());
  EXPECT_EQ(engine.EncryptCBC(vector.data(), data.data(), static_cast<uint32_t>(data.size())), 1);
  return data;
}

// The same for CBC decryption; a result other than 1 is recorded as a failure, but the copy is
// still returned, so the caller's comparison reports too.
Bytes Decrypt(CAES& engine, int blockWords, const Bytes& key, const Bytes& vector, Bytes data) {
  engine.SetKey(blockWords, static_cast<int>(key.size() / 4), key.data());
  EXPECT_EQ(engine.DecryptCBC(vector.data(), data.data(), static_cast<uint32_t>(data.size())), 1);
  return data;
}

// The index-th slice of size bytes; (index + 1) * size must stay within data, e.g. index 3 with
// size 16 is bytes 48 to 63.
Bytes Block(const Bytes& data, std::size_t index, std::size_t size) {
  return Bytes(data.data() + index * size, data.data() + (index + 1) * size);
}

// The low byte of each mt19937 draw; with fixed seeds every test gets the same keys, vectors and
// data on every run.
Bytes RandomBytes(std::mt19937& random, std::size_t size) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Each test gets a fresh engine and reads its tables and key arrays directly.
class AesEngine : public testing::Test {
 protected:
  CAES engine;
};

// --- Tables -----------------------------------------------------------------

TEST_F(AesEngine, PowersAndLogarithmsOfTheGenerator) {
  // The multiplicative group has order 255, so the powers 0 and 255 of the generator are both 1;
  // the log table stores 255 for 1 and 0 for the undefined log of 0.
  EXPECT_EQ(engine.m_abPow[0], 1);
  EXPECT_EQ(engine.m_abPow[255], 1);
  EXPECT_EQ(engine.m_abLog[0], 0);
  EXPECT_EQ(engine.m_abLog[1], 255);
  // Each power from 1 to 255 must be new, so together they hit every non-zero byte exactly once.
  bool seen[256] = {};
  for (int i = 1; i < 256; ++i) {
    // Each power is the previous one times 3 in GF(2^8), and the log table must send it back to
    // its exponent.
    EXPECT_EQ(engine.m_abPow[i], GfMultiply(engine.m_abPow[i - 1], 3)) << i;
    EXPECT_EQ(engine.m_abLog[engine.m_abPow[i]], i) << i;
    EXPECT_FALSE(seen[engine.m_abPow[i]]) << "3 is not a generator at " << i;
    seen[engine.m_abPow[i]] = true;
  }
}

TEST_F(AesEngine, SubstitutionTablesAreTheStandardsAndInverse) {
  // A few entries as FIPS-197 prints them (Figure 7 and the example of 5.1.1).
  EXPECT_EQ(engine.m_abSBox[0x00], 0x63);
  EXPECT_EQ(engine.m_abSBox[0x01], 0x7C);
  EXPECT_EQ(engine.m_abSBox[0x53], 0xED);
  EXPECT_EQ(engine.m_abSBox[0xFF], 0x16);
  EXPECT_EQ(engine.m_abInvSBox[0x63], 0x00);
  // All 256 entries against the reference S-box, and the inverse table must undo each of them.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(engine.m_abSBox[i], ReferenceSBox(static_cast<uint8_t>(i))) << i;
    EXPECT_EQ(engine.m_abInvSBox[engine.m_abSBox[i]], i) << i;
  }
}

TEST_F(AesEngine, RoundConstantsArePowersOfX) {
  // Powers of x in GF(2^8): doubling up to 0x80, after which 0x80 times 2 reduces by the field
  // polynomial to 0x1B, then 0x36, 0x6C, 0xD8.
  const uint32_t first[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36, 0x6C, 0xD8};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(engine.m_adwRoundConst[i], first[i]) << i;
  // Entries up to 29 continue the doubling; only the low byte of the previous word is the operand,
  // so each constant sits in its word's low byte.
  for (int i = 1; i < 30; ++i) {
    EXPECT_EQ(engine.m_adwRoundConst[i],
              GfMultiply(static_cast<uint8_t>(engine.m_adwRoundConst[i - 1]), 2))
        << i;
  }
  // A 120-word schedule with Nk 4 takes its constant at index i / Nk, which reaches 119 / 4 = 29.
  EXPECT_EQ(engine.m_adwRoundConst[29], 0x91u);
}

TEST_F(AesEngine, RoundTablesAreSubstitutionTimesColumnMix) {
  // The InvMixColumns coefficients as the engine stores them, in the order 0B, 0D, 09, 0E.
  const uint8_t coefficients[] = {0x0B, 0x0D, 0x09, 0x0E};
  EXPECT_EQ(std::memcmp(engine.m_abInvMixCoef, coefficients, 4), 0);
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = engine.m_abSBox[i];
    // The encryption entry for byte i is the column (2s, s, s, 3s) with s = S(i), loaded
    // little-endian, so its low byte is 2·S(i).
    const uint8_t enc[4] = {GfMultiply(s, 2), s, s, GfMultiply(s, 3)};
    EXPECT_EQ(engine.m_adwEncTable[i], load_le32(enc)) << i;
    const uint8_t t = engine.m_abInvSBox[i];
    // Decryption entries are InvS(i) times 0E, 09, 0D, 0B, low byte first as well.
    const uint8_t dec[4] = {GfMultiply(t, 0x0E), GfMultiply(t, 0x09), GfMultiply(t, 0x0D),
                            GfMultiply(t, 0x0B)};
    EXPECT_EQ(engine.m_adwDecTable[i], load_le32(dec)) << i;
  }
}

// Construction alone must leave nothing that KeyStateIsZero counts as key state.
TEST_F(AesEngine, NewEngineHoldsNoKeyState) { EXPECT_TRUE(KeyStateIsZero(engine)); }

// --- Key schedule ------------------------------------------------------------

TEST_F(AesEngine, ExpandsTheFips197AppendixA1KeyWordForWord) {
  // w[0..43] as the standard prints them: the first byte printed is the
  // word's low byte.
  const char* expected[44] = {
      "2b7e1516", "28aed2a6", "abf71588", "09cf4f3c", "a0fafe17", "88542cb1", "23a33939",
      "2a6c7605", "f2c295f2", "7a96b943", "5935807a", "7359f67f", "3d80477d", "4716fe3e",
      "1e237e44", "6d7a883b", "ef44a541", "a8525b7f", "b671253b", "db0bad00", "d4d1c6f8",
      "7c839d87", "caf2b8bc", "11f915bc", "6d88a37a", "110b3efd", "dbf98641", "ca0093fd",
      "4e54f70e", "5f5fc9f3", "84a64fb2", "4ea6dc4f", "ead27321", "b58dbad2", "312bf560",
      "7f8d292f", "ac7766f3", "19fadc21", "28d12941", "575c006e", "d014f9a8", "c9ee2589",
      "e13f0cc8", "b6630ca6"};
  // With Nb 4 and Nk 4 the rounds are max(Nb, Nk) + 6 = 10, so the schedule is 4 × 11 = 44 words.
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  engine.SetKey(4, 4, key.data());
  EXPECT_EQ(engine.m_nBlockWords, 4);
  EXPECT_EQ(engine.m_nKeyWords, 4);
  EXPECT_EQ(engine.m_nRounds, 10);
  // Each printed word is parsed as bytes and loaded little-endian, so "2b7e1516" must equal a word
  // whose memory bytes are 2b 7e 15 16.
  for (int i = 0; i < 44; ++i) {
    EXPECT_EQ(engine.m_adwEncKey[i], load_le32(FromHex(expected[i]).data())) << "w[" << i << "]";
  }
  // Words past the 44 this shape uses stay zero up to 120, the schedule of Nb 8 with 14 rounds (8
  // × 15).
  for (int i = 44; i < 120; ++i) EXPECT_EQ(engine.m_adwEncKey[i], 0u) << i;
}

// InvMixColumns of one round-key word, from the matrix.
uint32_t InvMixColumn(uint32_t word) {
  uint8_t in[4];
  uint8_t out[4];
  // Byte 0 of the column is the word's low byte, matching how the schedule stores its words.
  store_le32(in, word);
  // The first row of the inverse MixColumns matrix; row r is that row rotated right by r, so
  // out[r] sums row[(k - r) mod 4] · in[k].
  const uint8_t row[4] = {0x0E, 0x0B, 0x0D, 0x09};
  for (int r = 0; r < 4; ++r) {
    out[r] = 0;
    for (int k = 0; k < 4; ++k) out[r] ^= GfMultiply(row[(k - r + 4) % 4], in[k]);
  }
  return load_le32(out);
}

TEST_F(AesEngine, KeyScheduleMatchesTheReferenceForEveryShape) {
  // A fixed seed, so every run tests the same nine random keys.
  std::mt19937 random(197);
  for (int nb : kSizes) {
    for (int nk : kSizes) {
      const Bytes key = RandomBytes(random, std::size_t{4} * nk);
      const ReferenceRijndael reference(nb, nk, key);
      engine.SetKey(nb, nk, key.data());
      // The reference gives the rounds; for Nb 6 and Nk 8 that is 14, and words below is 6 × 15 =
      // 90.
      const int nr = reference.Rounds();
      const int words = nb * (nr + 1);
      ASSERT_EQ(engine.m_nRounds, nr) << nb << "/" << nk;
      const std::vector<uint8_t>& w = reference.ExpandedKey();
      for (int i = 0; i < words; ++i) {
        ASSERT_EQ(engine.m_adwEncKey[i], load_le32(&w[std::size_t{4} * i]))
            << nb << "/" << nk << " w" << i;
      }
      // In the equivalent inverse cipher's schedule the first and last round keys swap places and
      // are not mixed.
      for (int j = 0; j < nb; ++j) {
        EXPECT_EQ(engine.m_adwDecKey[j], engine.m_adwEncKey[words - nb + j]);
        EXPECT_EQ(engine.m_adwDecKey[words - nb + j], engine.m_adwEncKey[j]);
      }
      // The middle round keys run in reverse and pass through InvMixColumns: decryption round nr -
      // r uses encryption round r's key.
      for (int r = 1; r < nr; ++r) {
        for (int j = 0; j < nb; ++j) {
          ASSERT_EQ(engine.m_adwDecKey[(nr - r) * nb + j],
                    InvMixColumn(engine.m_adwEncKey[r * nb + j]))
              << nb << "/" << nk << " round " << r;
        }
      }
      // Row shifts as source columns: rows move by 1, 2, 3 (1, 3, 4 for Nb 8).
      const int shifts[3] = {1, nb == 8 ? 3 : 2, nb == 8 ? 4 : 3};
      for (int j = 0; j < nb; ++j) {
        for (int r = 0; r < 3; ++r) {
          // For column j and rows 1 to 3 the tables hold the source column, e.g. Nb 8, j 6, row 3
          // shifted by 4: (6 + 4) % 8 = 2; decryption shifts the other way.
          EXPECT_EQ(engine.m_abEncShift[3 * j + r], (j + shifts[r]) % nb);
          EXPECT_EQ(engine.m_abDecShift[3 * j + r], (j - shifts[r] + nb) % nb);
        }
      }
      // Wiped between shapes as a run would, so the next SetKey starts from zeroed key state.
      engine.WipeKeyState();
    }
  }
}

// --- Known answers -----------------------------------------------------------

TEST_F(AesEngine, Fips197AppendixC) {
  const Bytes plaintext = FromHex("00112233445566778899aabbccddeeff");
  // Under a zero vector a one-block CBC run is the plain block cipher, so the standard's
  // single-block examples apply.
  const Bytes zero(16, 0);
  const struct {
    const char* key;
    const char* ciphertext;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    const Bytes key = FromHex(c.key);
    EXPECT_EQ(ToHex(Encrypt(engine, 4, key, zero, plaintext)), c.ciphertext) << c.key;
    EXPECT_EQ(ToHex(Decrypt(engine, 4, key, zero, FromHex(c.ciphertext))), ToHex(plaintext))
        << c.key;
  }
}

TEST_F(AesEngine, Sp80038aCbcExamplesBlockForBlock) {
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plaintext = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const struct {
    const char* name;
    const char* key;
    const char* blocks[4];
  } cases[] = {
      {"F.2.1 CBC-AES128",
       "2b7e151628aed2a6abf7158809cf4f3c",
       {"7649abac8119b246cee98e9b12e9197d", "5086cb9b507219ee95db113a917678b2",
        "73bed6b8e3c1743b7116e69e22229516", "3ff1caa1681fac09120eca307586e1a7"}},
      {"F.2.3 CBC-AES192",
       "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       {"4f021db243bc633d7178183a9fa071e8", "b4d9ada9ad7dedf4e5e738763f69145a",
        "571b242012fb7ae07fa9baac3df102e0", "08b0e27988598881d920a9e64f5615cd"}},
      {"F.2.5 CBC-AES256",
       "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       {"f58c4c04d6e5f1ba779eabfb5f7bfbd6", "9cfc4e967edb808d679f777bc6702c7d",
        "39f23369a9d9bacfa530e26304231461", "b2eb05e2c39be9fcda6c19078c6a9d1b"}},
  };
  for (const auto& c : cases) {
    const Bytes key = FromHex(c.key);
    // The whole 64-byte message in one call first; the loop below then redoes it a block at a
    // time.
    const Bytes whole = Encrypt(engine, 4, key, iv, plaintext);
    const Bytes back = Decrypt(engine, 4, key, iv, whole);
    Bytes chain = iv;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(ToHex(Block(whole, i, 16)), c.blocks[i]) << c.name << " block " << i + 1;
      EXPECT_EQ(Block(back, i, 16), Block(plaintext, i, 16)) << c.name << " block " << i + 1;
      // One block per call, chained by hand through the vector.
      const Bytes single = Encrypt(engine, 4, key, chain, Block(plaintext, i, 16));
      EXPECT_EQ(ToHex(single), c.blocks[i]) << c.name << " block " << i + 1 << " alone";
      EXPECT_EQ(Decrypt(engine, 4, key, chain, single), Block(plaintext, i, 16));
      // This ciphertext block becomes the next block's vector, the chaining that a single call
      // does internally.
      chain = single;
    }
  }
}

TEST_F(AesEngine, NistCbcKnownAnswersAndMultiBlockMessages) {
  const std::vector<CbcVector> vectors = LoadAesCbcVectors();
  // More than 1000 cases must load, so an empty or cut-short vector set fails here instead of
  // passing with nothing checked.
  ASSERT_GT(vectors.size(), 1000u);
  for (const CbcVector& v : vectors) {
    EXPECT_EQ(ToHex(Encrypt(engine, 4, v.key, v.iv, v.plaintext)), ToHex(v.ciphertext)) << v.where;
    EXPECT_EQ(ToHex(Decrypt(engine, 4, v.key, v.iv, v.ciphertext)), ToHex(v.plaintext)) << v.where;
  }
}

// Each vector is one block in its own shape; a zero vector makes one-block CBC the bare cipher in
// both directions.
void CheckSingleBlocks(CAES& engine, const std::vector<RijndaelVector>& vectors) {
  for (const RijndaelVector& v : vectors) {
    // The sizes must match the shape before any run, or SetKey and the run would read past the
    // vector's bytes.
    ASSERT_EQ(v.key.size(), 4u * v.keyWords) << v.where;
    ASSERT_EQ(v.plaintext.size(), 4u * v.blockWords) << v.where;
    const Bytes zero(std::size_t{4} * v.blockWords, 0);
    EXPECT_EQ(ToHex(Encrypt(engine, v.blockWords, v.key, zero, v.plaintext)), ToHex(v.ciphertext))
        << v.where;
    EXPECT_EQ(ToHex(Decrypt(engine, v.blockWords, v.key, zero, v.ciphertext)), ToHex(v.plaintext))
        << v.where;
  }
}

TEST_F(AesEngine, RijndaelVariableKeyAndTextTables) {
  const std::vector<RijndaelVector> vectors = LoadVariableKeyAndTextVectors();
  int shapes[9] = {};
  // Counts vectors per shape: (Nb/2 - 2) × 3 + Nk/2 - 2 maps sizes 4, 6, 8 to 0, 1, 2, e.g. Nb 6
  // with Nk 8 is 1 × 3 + 2 = 5.
  for (const RijndaelVector& v : vectors) ++shapes[(v.blockWords / 2 - 2) * 3 + v.keyWords / 2 - 2];
  // Only the 192- and 256-bit blocks must have at least 256 vectors for every key size.
  for (int nb : {6, 8})
    for (int nk : kSizes) EXPECT_GE(shapes[(nb / 2 - 2) * 3 + nk / 2 - 2], 256) << nb << "/" << nk;
  CheckSingleBlocks(engine, vectors);
}

TEST_F(AesEngine, RijndaelIndividualVectors) {
  const std::vector<RijndaelVector> vectors = LoadIndividualVectors();
  ASSERT_EQ(vectors.size(), 18u);  // the 160- and 224-bit keys are skipped
  CheckSingleBlocks(engine, vectors);
}

TEST_F(AesEngine, RijndaelNessieSets) {
  const std::vector<RijndaelVector> vectors = LoadNessieVectors();
  // More than 2000 must load, so a partial set does not pass with most cases unchecked.
  ASSERT_GT(vectors.size(), 2000u);
  CheckSingleBlocks(engine, vectors);
  // n encryptions in a row are CBC under a zero vector over the block
  // followed by zero blocks: block k of the output is E^(k+1)(plain).
  for (const RijndaelVector& v : vectors) {
    if (v.iterations.empty()) continue;
    const std::size_t size = std::size_t{4} * v.blockWords;
    // One zero block per iteration up to the last count, which is taken as the largest, with the
    // plaintext in the first block.
    Bytes data(size * v.iterations.back(), 0);
    std::copy(v.plaintext.begin(), v.plaintext.end(), data.begin());
    const Bytes out = Encrypt(engine, v.blockWords, v.key, Bytes(size, 0), data);
    for (std::size_t k = 0; k < v.iterations.size(); ++k) {
      // The result after n encryptions is block n - 1 of the output.
      EXPECT_EQ(ToHex(Block(out, v.iterations[k] - 1, size)), ToHex(v.iterated[k]))
          << v.where << " iterated " << v.iterations[k];
    }
  }
}

// --- Agreement with the byte-matrix reference -------------------------------

TEST_F(AesEngine, AgreesWithTheByteMatrixReferenceForEveryShape) {
  std::mt19937 random(38);
  for (int nb : kSizes) {
    for (int nk : kSizes) {
      for (int round = 0; round < 6; ++round) {
        const Bytes key = RandomBytes(random, std::size_t{4} * nk);
        const Bytes iv = RandomBytes(random, std::size_t{4} * nb);
        // One to five blocks, since random() % 5 is 0 to 4.
        const Bytes data = RandomBytes(random, std::size_t{4} * nb * (1 + random() % 5));
        const ReferenceRijndael reference(nb, nk, key);
        const Bytes cipher = Encrypt(engine, nb, key, iv, data);
        ASSERT_EQ(ToHex(cipher), ToHex(reference.EncryptCbc(iv, data))) << nb << "/" << nk;
        ASSERT_EQ(ToHex(Decrypt(engine, nb, key, iv, cipher)), ToHex(data)) << nb << "/" << nk;
        // And the other way round: the engine's decryption of any buffer is
        // the reference's straight inverse cipher.
        ASSERT_EQ(ToHex(Decrypt(engine, nb, key, iv, data)), ToHex(reference.DecryptCbc(iv, data)))
            << nb << "/" << nk;
      }
    }
  }
}

// --- CBC behaviour and wiping -------------------------------------------------

TEST_F(AesEngine, PartialBlockIsRefusedWithoutTouchingVectorOrData) {
  const Bytes key = Pattern(16);
  for (const bool encrypting : {true, false}) {
    // Both buffers fault on any access: refusing must not read or write them.
    GuardedBuffer data(20);
    GuardedBuffer vector(16);
    std::memset(data.data(), 0x3C, data.size());
    data.Protect(Access::kNone);
    vector.Protect(Access::kNone);
    // Keyed so that the refusal can be shown to wipe the key as well.
    engine.SetKey(4, 4, key.data());
    const int result = encrypting ? engine.EncryptCBC(vector.data(), data.data(), 20)
                                  : engine.DecryptCBC(vector.data(), data.data(), 20);
    // 20 bytes is not a whole number of 16-byte blocks, so both directions return 0.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(KeyStateIsZero(engine));
    // Made readable again only to check that every byte still holds 0x3C.
    data.Protect(Access::kReadOnly);
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data.data()[i], 0x3C);
  }
}

TEST_F(AesEngine, EmptyBufferSucceedsAndWritesNothing) {
  // 32 bytes cover Nk 8 and the widest 8-word block vector.
  const Bytes key = Pattern(32);
  const Bytes iv = Pattern(32, 1);
  GuardedBuffer nothing(0);  // data points at an inaccessible page
  for (int nb : kSizes) {
    engine.SetKey(nb, 8, key.data());
    // Zero length returns 1, and even this empty run leaves the key wiped.
    EXPECT_EQ(engine.EncryptCBC(iv.data(), nothing.data(), 0), 1);
    EXPECT_TRUE(KeyStateIsZero(engine));
    engine.SetKey(nb, 8, key.data());
    EXPECT_EQ(engine.DecryptCBC(iv.data(), nothing.data(), 0), 1);
    EXPECT_TRUE(KeyStateIsZero(engine));
  }
}

TEST_F(AesEngine, EveryRunWipesKeyStateAndKeepsTables) {
  // A copy of the lookup tables, compared once every shape and length has run: runs must wipe key
  // state but leave the tables.
  const std::vector<uint8_t> tables = TableBytes(engine);
  const Bytes key = Pattern(32, 9);
  const Bytes iv = Pattern(32, 4);
  for (int nb : kSizes) {
    for (int nk : kSizes) {
      for (const uint32_t blocks : {1u, 3u}) {
        Bytes data = Pattern(std::size_t{4} * nb * blocks, 2);
        engine.SetKey(nb, nk, key.data());
        // Keying must have set state, or the zero check after the run would prove nothing.
        ASSERT_FALSE(KeyStateIsZero(engine));
        ASSERT_EQ(engine.EncryptCBC(iv.data(), data.data(), static_cast<uint32_t>(data.size())), 1);
        EXPECT_TRUE(KeyStateIsZero(engine)) << nb << "/" << nk;
        engine.SetKey(nb, nk, key.data());
        ASSERT_EQ(engine.DecryptCBC(iv.data(), data.data(), static_cast<uint32_t>(data.size())), 1);
        EXPECT_TRUE(KeyStateIsZero(engine)) << nb << "/" << nk;
        // Encrypting and then decrypting in place must give back the original pattern.
        EXPECT_EQ(data, Pattern(std::size_t{4} * nb * blocks, 2));
      }
    }
  }
  EXPECT_EQ(TableBytes(engine), tables);
}

// The key goes with the first run: running again without SetKey is refused
// and leaves the data alone.
TEST_F(AesEngine, ARunNeedsAFreshKey) {
  const Bytes key = Pattern(16);
  const Bytes iv(16, 0);
  Bytes data = Pattern(32);
  engine.SetKey(4, 4, key.data());
  ASSERT_EQ(engine.EncryptCBC(iv.data(), data.data(), 32), 1);
  const Bytes once = data;
  // The first run wiped the key, so both later runs return 0 and data keeps its once-encrypted
  // bytes.
  EXPECT_EQ(engine.EncryptCBC(iv.data(), data.data(), 32), 0);
  EXPECT_EQ(engine.DecryptCBC(iv.data(), data.data(), 32), 0);
  EXPECT_EQ(data, once);
  EXPECT_TRUE(KeyStateIsZero(engine));
}

TEST_F(AesEngine, ChangesPropagateAsCbcDoes) {
  std::mt19937 random(8);
  for (int nb : kSizes) {
    const std::size_t size = std::size_t{4} * nb;
    // A 24-byte key, so Nk is 6 for every block size.
    const Bytes key = RandomBytes(random, 24);
    const Bytes iv = RandomBytes(random, size);
    const Bytes plain = RandomBytes(random, 5 * size);
    const Bytes cipher = Encrypt(engine, nb, key, iv, plain);
    // One plaintext byte: its block and every later one change.
    for (std::size_t changed = 0; changed < 5; ++changed) {
      Bytes altered = plain;
      // Flips one bit at byte changed of block changed, e.g. index 2 × size + 2 for block 2.
      altered[changed * size + changed] ^= 0x01;
      const Bytes other = Encrypt(engine, nb, key, iv, altered);
      for (std::size_t i = 0; i < 5; ++i) {
        // Blocks before the changed one still match; it and every later block differ, since each
        // ciphertext block feeds the next.
        EXPECT_EQ(Block(other, i, size) == Block(cipher, i, size), i < changed)
            << nb << ": byte in block " << changed << ", block " << i;
      }
    }
    // Another vector on decryption: only the first block changes, by exactly
    // the difference of the vectors.
    Bytes otherIv = iv;
    otherIv[1] ^= 0x80;
    otherIv[size - 1] ^= 0x07;
    const Bytes back = Decrypt(engine, nb, key, otherIv, cipher);
    // The first plaintext block is its block decryption XOR the vector, so it changes by exactly
    // iv XOR otherIv.
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(back[i] ^ plain[i], iv[i] ^ otherIv[i]);
    // Every later block is decrypted against ciphertext alone and stays as it was.
    EXPECT_EQ(Bytes(back.begin() + size, back.end()), Bytes(plain.begin() + size, plain.end()));
  }
}

// --- Paths ------------------------------------------------------------------

// Each ctest run of this suite switches features off to select one path for
// the 128-bit block; the run checks that it is on that path.
TEST(AesEnginePath, RunTakesThePathItsSwitchLeaves) {
  const char* text = std::getenv("TERVANE_CPU_DISABLE");
  // An unset variable counts as an empty list: nothing switched off.
  const uint32_t off = cpu::ParseFeatureList(text == nullptr ? "" : text);
  struct Path {
    uint32_t off;
    uint32_t needs;
    const char* name;
  };
  // The first row whose switch is fully set is checked, so rows run from narrowest to widest; the
  // last row has no switch and matches whenever it is reached.
  const Path paths[] = {
      {cpu::kAESNI, 0, "portable"},
      {cpu::kVAES, cpu::kAESNI, "aes-ni"},
      {cpu::kAVX512F, cpu::kAESNI | cpu::kVAES | cpu::kAVX2, "vaes-256"},
      {0, cpu::kAESNI | cpu::kVAES | cpu::kAVX512F, "vaes-512"},
  };
  for (const Path& path : paths) {
    if ((off & path.off) != path.off) continue;
    // The path must be possible on this processor before the name is checked.
    if ((cpu::Detected() & path.needs) != path.needs) {
      GTEST_SKIP() << "this processor cannot run the " << path.name << " path";
    }
    // Only the VAES rows test agreement; a processor whose VAES gets lanes wrong must be kept on
    // aes-ni, which is checked before skipping.
    const bool vaesWrong = (path.needs & cpu::kAVX512F) != 0 ? !Vaes512Agrees()
                           : (path.needs & cpu::kVAES) != 0  ? !Vaes256Agrees()
                                                             : false;
    if (vaesWrong) {
      EXPECT_STREQ(RijndaelPathName(4), "aes-ni") << "VAES that gets lanes wrong must stay off";
      GTEST_SKIP() << "this processor (or emulator) gets VAES wrong: the " << path.name
                   << " path stays off";
    }
    EXPECT_STREQ(RijndaelPathName(4), path.name);
    // Only the first matching row is checked.
    return;
  }
}

// Runs the engine on its tables while it lives; restores the run's switch.
class PortablePathOnly {
 public:
  // m_off is what was detected yet not enabled, the run's own switch; adding kAESNI to it forces
  // the table path.
  PortablePathOnly() : m_off(cpu::Detected() & ~cpu::Enabled()) {
    cpu::Disable(m_off | cpu::kAESNI);
  }
  // Disabling just m_off brings back the run's own switch, with AES-NI as the run had it.
  ~PortablePathOnly() { cpu::Disable(m_off); }
  PortablePathOnly(const PortablePathOnly&) = delete;
  PortablePathOnly& operator=(const PortablePathOnly&) = delete;

 private:
  uint32_t m_off;
};

// CBC in place over size bytes at data, which may sit at any address.
void RunInPlace(CAES& engine, bool encrypting, int nb, const Bytes& key, const uint8_t* vector,
                uint8_t* data, std::size_t size) {
  engine.SetKey(nb, static_cast<int>(key.size() / 4), key.data());
  const auto length = static_cast<uint32_t>(size);
  EXPECT_EQ(encrypting ? engine.EncryptCBC(vector, data, length)
                       : engine.DecryptCBC(vector, data, length),
            1);
}

// The path of this run against the portable one: every shape, 1 to 64
// blocks (the wide paths' groups and every tail), buffer and vector at odd
// addresses, in place, both directions.
TEST_F(AesEngine, AgreesWithThePortablePathForEveryShapeAndLength) {
  std::mt19937 random(64);
  for (int nb : kSizes) {
    for (int nk : kSizes) {
      for (std::size_t blocks = 1; blocks <= 64; ++blocks) {
        const std::size_t size = std::size_t{4} * nb * blocks;
        // Data offsets are the odd numbers 1 to 15; offset ^ 2 keeps the vector at an odd address
        // too, at most 15, within its 16 spare bytes.
        const std::size_t offset = 1 + 2 * (blocks % 8);
        const Bytes key = RandomBytes(random, std::size_t{4} * nk);
        const Bytes input = RandomBytes(random, size);
        Bytes vectorSpace = RandomBytes(random, std::size_t{4} * nb + 16);
        const uint8_t* vector = vectorSpace.data() + (offset ^ 2);
        for (const bool encrypting : {true, false}) {
          Bytes expected = input;
          {
            // The expected bytes come from the table path inside their own scope, so the run's
            // switch is back before the run under test.
            const PortablePathOnly portable;
            RunInPlace(engine, encrypting, nb, key, vector, expected.data(), size);
          }
          // 16 spare 0xA5 bytes around the data show any write outside it.
          Bytes space(size + 16, 0xA5);
          std::copy(input.begin(), input.end(),
                    space.begin() + static_cast<std::ptrdiff_t>(offset));
          RunInPlace(engine, encrypting, nb, key, vector, space.data() + offset, size);
          ASSERT_EQ(ToHex(Bytes(space.begin() + offset, space.begin() + offset + size)),
                    ToHex(expected))
              << (encrypting ? "encrypt " : "decrypt ") << nb << "/" << nk << ", " << blocks
              << " blocks";
          // Not a byte outside the buffer.
          for (std::size_t i = 0; i < offset; ++i) ASSERT_EQ(space[i], 0xA5);
          for (std::size_t i = offset + size; i < space.size(); ++i) ASSERT_EQ(space[i], 0xA5);
        }
      }
    }
  }
}

// Every word of both round-key arrays that the shape uses.
std::vector<uint32_t> RoundKeys(const CAES& engine) {
  // Only the used part of each array, Nb × (Nr + 1) words, e.g. 44 encryption and 44 decryption
  // words for AES-128.
  const int words = engine.m_nBlockWords * (engine.m_nRounds + 1);
  std::vector<uint32_t> keys(engine.m_adwEncKey, engine.m_adwEncKey + words);
  keys.insert(keys.end(), engine.m_adwDecKey, engine.m_adwDecKey + words);
  return keys;
}

// Beyond the engine's fields: after a run no vector register and no stack
// slot below the caller holds round-key words. 37 blocks pass through the
// widest group (32), a group of four and a tail.
TEST_F(AesEngine, RunLeavesNoRoundKeyInRegistersOrOnTheStack) {
#ifdef TERVANE_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizer's stack frames are not the plain build's";
#endif
  const Bytes key = Pattern(32, 7);
  const Bytes iv = Pattern(32, 3);
  for (int nb : kSizes) {
    for (int nk : kSizes) {
      for (const bool encrypting : {true, false}) {
        // 37 blocks of this shape.
        Bytes data = Pattern(std::size_t{4} * nb * 37, 5);
        std::vector<uint32_t> keys;
        int result = 0;
        {
          // As inside a library call, whose record the engine's wipe follows.
          const platform::CallStackRecord call;
          engine.SetKey(nb, nk, key.data());
          // Copied before the run, because the run wipes them from the engine.
          keys = RoundKeys(engine);
          const auto length = static_cast<uint32_t>(data.size());
          result = encrypting ? engine.EncryptCBC(iv.data(), data.data(), length)
                              : engine.DecryptCBC(iv.data(), data.data(), length);
        }
        // Captured before the stack scan so that the scan's own code has not yet reused the
        // registers.
        CaptureVectorRegisters();
        // Scans 16384 bytes below; the result is kept before the EXPECTs, whose own calls write
        // the stack.
        const bool onStack = StackBelowHolds(keys, 16384);
        EXPECT_EQ(result, 1);
        const char* direction = encrypting ? "encrypt " : "decrypt ";
        EXPECT_FALSE(CapturedRegistersHold(keys)) << direction << nb << "/" << nk;
        EXPECT_FALSE(onStack) << direction << nb << "/" << nk;
      }
    }
  }
}

// A key set and then dropped (the operations delete the engine when the data
// buffer is refused after keying) leaves no traces either.
TEST_F(AesEngine, KeyDroppedUnusedLeavesNoRoundKeyBehind) {
#ifdef TERVANE_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizer's stack frames are not the plain build's";
#endif
  const Bytes key = Pattern(32, 11);
  for (int nb : kSizes) {
    for (int nk : kSizes) {
      engine.SetKey(nb, nk, key.data());
      const std::vector<uint32_t> keys = RoundKeys(engine);
      // WipeKeyState alone, without any run, must leave neither registers nor stack holding round
      // keys.
      engine.WipeKeyState();
      CaptureVectorRegisters();
      const bool onStack = StackBelowHolds(keys, 16384);
      EXPECT_FALSE(CapturedRegistersHold(keys)) << nb << "/" << nk;
      EXPECT_FALSE(onStack) << nb << "/" << nk;
    }
  }
}

// An engine on memory that held anything (here 0xA5 everywhere), keyed in
// any shape, holds nothing once destroyed: not the words its shape never
// wrote either. Field by field: padding between them is no state.
TEST(AesEngineLifetime, DestructionZeroesEveryField) {
  const Bytes key = Pattern(32);
  for (const int nb : {4, 6, 8}) {
    for (const int nk : {4, 6, 8}) {
      // Raw storage filled with 0xA5, so any byte the destructor leaves unzeroed shows up as
      // non-zero.
      alignas(CAES) unsigned char storage[sizeof(CAES)];
      std::memset(storage, 0xA5, sizeof storage);
      CAES* engine = new (storage) CAES();
      engine->SetKey(nb, nk, key.data());  // keyed, as a fault could leave it
      struct Field {
        const char* name;
        std::size_t offset, size;
      };
      // A field's byte offset within storage.
      const auto at = [&](const void* field) {
        return static_cast<std::size_t>(static_cast<const unsigned char*>(field) - storage);
      };
      // Offsets are taken while the object lives; after destruction only storage itself is read.
      const Field fields[] = {
          {"m_nKeyWords", at(&engine->m_nKeyWords), sizeof engine->m_nKeyWords},
          {"m_nBlockWords", at(&engine->m_nBlockWords), sizeof engine->m_nBlockWords},
          {"m_nRounds", at(&engine->m_nRounds), sizeof engine->m_nRounds},
          {"m_abEncShift", at(engine->m_abEncShift), sizeof engine->m_abEncShift},
          {"m_abDecShift", at(engine->m_abDecShift), sizeof engine->m_abDecShift},
          {"m_adwEncKey", at(engine->m_adwEncKey), sizeof engine->m_adwEncKey},
          {"m_adwDecKey", at(engine->m_adwDecKey), sizeof engine->m_adwDecKey},
          {"m_adwChain", at(engine->m_adwChain), sizeof engine->m_adwChain},
          {"m_adwPrevChain", at(engine->m_adwPrevChain), sizeof engine->m_adwPrevChain},
      };
      // Only the explicit destructor runs; storage is a plain array, which nothing else touches.
      engine->~CAES();
      for (const Field& field : fields) {
        for (std::size_t i = 0; i < field.size; ++i) {
          // Every byte of every listed field must be zero, including the key words that this shape
          // never wrote.
          ASSERT_EQ(storage[field.offset + i], 0)
              << nb << "/" << nk << ", " << field.name << " byte " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tervane::test
