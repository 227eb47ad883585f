// SPDX-License-Identifier: Apache-2.0
#include "cipher/rijndael_reference.h"

#include <algorithm>

namespace tervane::test {

// Shift-and-add multiplication in GF(2^8): each time a's top bit shifts out, 0x1B reduces it
// modulo x^8+x^4+x^3+x+1; for example, 0x57 times 0x83 gives 0xC1.
uint8_t GfMultiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return product;
}

// Finds the multiplicative inverse by trying every nonzero c, then applies the affine map; a zero
// input keeps inverse 0, so its result is just the constant 0x63.
uint8_t ReferenceSBox(uint8_t a) {
  uint8_t inverse = 0;
  for (int c = 1; c < 256 && a != 0; ++c) {
    if (GfMultiply(a, static_cast<uint8_t>(c)) == 1) {
      inverse = static_cast<uint8_t>(c);
      break;
    }
  }
  // b'_i = b_i + b_(i+4) + b_(i+5) + b_(i+6) + b_(i+7) + c_i, c = 0x63.
  uint8_t result = 0;
  for (int i = 0; i < 8; ++i) {
    // The indices wrap modulo 8, so bit i also draws on the bits four to seven places above it,
    // taken cyclically.
    const int bit = ((inverse >> i) ^ (inverse >> ((i + 4) % 8)) ^ (inverse >> ((i + 5) % 8)) ^
                     (inverse >> ((i + 6) % 8)) ^ (inverse >> ((i + 7) % 8)) ^ (0x63 >> i)) &
                    1;
    result |= static_cast<uint8_t>(bit << i);
  }
  return result;
}

namespace {

struct SBoxes {
  uint8_t forward[256];
  uint8_t inverse[256];
  SBoxes() {
    for (int i = 0; i < 256; ++i) {
      forward[i] = ReferenceSBox(static_cast<uint8_t>(i));
      // Indexing by the forward value fills every entry of the inverse only because the forward
      // box is a permutation of 0..255.
      inverse[forward[i]] = static_cast<uint8_t>(i);
    }
  }
};

const SBoxes& Boxes() {
  // Built on the first call and shared by every later one.
  static const SBoxes boxes;
  return boxes;
}

}  // namespace

// Rounds are max(Nb, Nk) + 6: Nb 4 with Nk 4 gives 10, and Nb 4 with Nk 8, or Nb 8 with Nk 4,
// gives 14.
ReferenceRijndael::ReferenceRijndael(int blockWords, int keyWords, const Bytes& key)
    : m_nb(blockWords), m_nk(keyWords), m_rounds(std::max(blockWords, keyWords) + 6) {
  // Row r moves left by C_r columns: 0, 1, 2, 3, except 0, 1, 3, 4 for Nb = 8.
  m_shift[0] = 0;
  m_shift[1] = 1;
  m_shift[2] = m_nb == 8 ? 3 : 2;
  m_shift[3] = m_nb == 8 ? 4 : 3;

  // One round key of Nb words for each round, plus the initial key: Nb 4 with 10 rounds gives 44
  // words, or 176 bytes; the key must supply 4*Nk bytes.
  const int words = m_nb * (m_rounds + 1);
  m_schedule.assign(key.data(), key.data() + std::size_t{4} * m_nk);
  m_schedule.resize(std::size_t{4} * words);
  uint8_t rcon = 1;
  for (int i = m_nk; i < words; ++i) {
    uint8_t temp[4];
    std::copy_n(&m_schedule[std::size_t{4} * (i - 1)], 4, temp);
    // At each multiple of Nk, the previous word is rotated, substituted and XORed with rcon, which
    // doubles in GF(2^8): 1, 2, 4, and so on to 0x80, then 0x1B and 0x36.
    if (i % m_nk == 0) {
      std::rotate(temp, temp + 1, temp + 4);
      for (uint8_t& b : temp) b = Boxes().forward[b];
      temp[0] ^= rcon;
      rcon = GfMultiply(rcon, 2);
    } else if (m_nk > 6 && i % m_nk == 4) {
      for (uint8_t& b : temp) b = Boxes().forward[b];
    }
    // Each new word is the word Nk places back XORed with temp.
    for (int k = 0; k < 4; ++k) m_schedule[4 * i + k] = m_schedule[4 * (i - m_nk) + k] ^ temp[k];
  }
}

// Column-major mapping: byte 4c+r goes to row r, column c, so each run of four input bytes forms
// one column.
ReferenceRijndael::State ReferenceRijndael::ToState(const Bytes& block) const {
  State state(4, std::vector<uint8_t>(m_nb));
  for (int c = 0; c < m_nb; ++c)
    for (int r = 0; r < 4; ++r) state[r][c] = block[4 * c + r];
  return state;
}

Bytes ReferenceRijndael::FromState(const State& state) const {
  Bytes block(std::size_t{4} * m_nb);
  for (int c = 0; c < m_nb; ++c)
    for (int r = 0; r < 4; ++r) block[4 * c + r] = state[r][c];
  return block;
}

void ReferenceRijndael::AddRoundKey(State& state, int round) const {
  for (int c = 0; c < m_nb; ++c)
    for (int r = 0; r < 4; ++r) state[r][c] ^= m_schedule[4 * (round * m_nb + c) + r];
}

// The inverse reads from c minus the shift, and adding Nb keeps the index nonnegative before the
// modulo.
void ReferenceRijndael::ShiftRows(State& state, bool inverse) const {
  for (int r = 1; r < 4; ++r) {
    std::vector<uint8_t> row(m_nb);
    for (int c = 0; c < m_nb; ++c) {
      const int from = inverse ? (c - m_shift[r] + m_nb) % m_nb : (c + m_shift[r]) % m_nb;
      row[c] = state[r][from];
    }
    state[r] = row;
  }
}

namespace {

// Row r weights column byte k by coefficients[(k-r) mod 4], so the coefficients form a circulant
// matrix: kMix makes row 0 use 2, 3, 1, 1.
void MixColumns(std::vector<std::vector<uint8_t>>& state, const uint8_t (&coefficients)[4]) {
  const std::size_t columns = state[0].size();
  for (std::size_t c = 0; c < columns; ++c) {
    uint8_t column[4];
    for (int r = 0; r < 4; ++r) column[r] = state[r][c];
    for (int r = 0; r < 4; ++r) {
      uint8_t sum = 0;
      for (int k = 0; k < 4; ++k) sum ^= GfMultiply(coefficients[(k - r + 4) % 4], column[k]);
      state[r][c] = sum;
    }
  }
}

const uint8_t kMix[4] = {2, 3, 1, 1};
const uint8_t kInvMix[4] = {0x0E, 0x0B, 0x0D, 0x09};

}  // namespace

// The final round skips MixColumns; round keys are taken in order from 0 to m_rounds.
Bytes ReferenceRijndael::EncryptBlock(const Bytes& block) const {
  State state = ToState(block);
  AddRoundKey(state, 0);
  for (int round = 1; round <= m_rounds; ++round) {
    for (auto& row : state)
      for (uint8_t& b : row) b = Boxes().forward[b];
    ShiftRows(state, false);
    if (round != m_rounds) MixColumns(state, kMix);
    AddRoundKey(state, round);
  }
  return FromState(state);
}

// The straight inverse cipher: InvMixColumns follows AddRoundKey, so it uses the unmodified
// schedule, and round 0 skips it.
Bytes ReferenceRijndael::DecryptBlock(const Bytes& block) const {
  State state = ToState(block);
  AddRoundKey(state, m_rounds);
  for (int round = m_rounds - 1; round >= 0; --round) {
    ShiftRows(state, true);
    for (auto& row : state)
      for (uint8_t& b : row) b = Boxes().inverse[b];
    AddRoundKey(state, round);
    if (round != 0) MixColumns(state, kInvMix);
  }
  return FromState(state);
}

// There is no padding: data must be a whole number of blocks, and vector must hold at least one
// block.
Bytes ReferenceRijndael::EncryptCbc(const Bytes& vector, const Bytes& data) const {
  const std::size_t size = std::size_t{4} * m_nb;
  Bytes out(data.size());
  Bytes chain(vector.data(), vector.data() + size);
  for (std::size_t at = 0; at < data.size(); at += size) {
    Bytes block(data.data() + at, data.data() + at + size);
    for (std::size_t i = 0; i < size; ++i) block[i] ^= chain[i];
    chain = EncryptBlock(block);
    std::copy(chain.begin(), chain.end(), out.data() + at);
  }
  return out;
}

Bytes ReferenceRijndael::DecryptCbc(const Bytes& vector, const Bytes& data) const {
  const std::size_t size = std::size_t{4} * m_nb;
  Bytes out(data.size());
  Bytes chain(vector.data(), vector.data() + size);
  for (std::size_t at = 0; at < data.size(); at += size) {
    Bytes block(data.data() + at, data.data() + at + size);
    Bytes plain = DecryptBlock(block);
    for (std::size_t i = 0; i < size; ++i) out[at + i] = plain[i] ^ chain[i];
    // The chain carries the ciphertext block that was just read, since the next plaintext is XORed
    // with it.
    chain = block;
  }
  return out;
}

}  // namespace tervane::test
