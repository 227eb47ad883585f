// SPDX-License-Identifier: Apache-2.0
// Rijndael as its definition reads: the state a 4 x Nb byte matrix, each
// round SubBytes, ShiftRows, MixColumns, AddRoundKey, and decryption by the
// straight inverse cipher. Slow on purpose; an independent check of the
// library's table-driven engine.
#pragma once

#include <cstdint>
#include <vector>

namespace tervane::test {

using Bytes = std::vector<uint8_t>;

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, by shift and add.
uint8_t GfMultiply(uint8_t a, uint8_t b);

// The S-box from its definition: inverse in GF(2^8), then the affine map.
uint8_t ReferenceSBox(uint8_t a);

class ReferenceRijndael {
 public:
  // blockWords and keyWords are 4, 6 or 8; key holds 4 * keyWords bytes.
  ReferenceRijndael(int blockWords, int keyWords, const Bytes& key);

  // The expanded key, 4 bytes a word, Nb * (Nr + 1) words.
  const std::vector<uint8_t>& ExpandedKey() const { return m_schedule; }
  int Rounds() const { return m_rounds; }

  Bytes EncryptBlock(const Bytes& block) const;
  Bytes DecryptBlock(const Bytes& block) const;

  // CBC over whole blocks, the vector standing for ciphertext block -1.
  Bytes EncryptCbc(const Bytes& vector, const Bytes& data) const;
  Bytes DecryptCbc(const Bytes& vector, const Bytes& data) const;

 private:
  using State = std::vector<std::vector<uint8_t>>;  // [row][column]
  State ToState(const Bytes& block) const;
  Bytes FromState(const State& state) const;
  void AddRoundKey(State& state, int round) const;
  void ShiftRows(State& state, bool inverse) const;

  int m_nb;
  int m_nk;
  int m_rounds;
  int m_shift[4];
  std::vector<uint8_t> m_schedule;
};

}  // namespace tervane::test
