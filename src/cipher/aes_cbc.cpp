// SPDX-License-Identifier: Apache-2.0
// The table-driven cipher rounds and cipher-block chaining over a buffer in
// place: the portable path.
#include "cipher/aes.h"
#include "common/bytes.h"
#include "common/wipe.h"
#include "platform/platform.h"

namespace tervane {

namespace {

uint32_t Byte0(uint32_t w) { return w & 0xFF; }
uint32_t Byte1(uint32_t w) { return (w >> 8) & 0xFF; }
uint32_t Byte2(uint32_t w) { return (w >> 16) & 0xFF; }
uint32_t Byte3(uint32_t w) { return w >> 24; }

// What one direction of the cipher runs with.
struct RoundTables {
  const uint32_t* table;  // SubBytes and the column mix of one byte
  const uint8_t* sbox;    // the final round's substitution
  const uint8_t* shift;   // per column: source columns of rows 1, 2, 3
  const uint32_t* key;    // round keys, Nb words per round
};

// Rounds 1..Nr on the state in x, whose initial round key is already added.
// Returns whichever of x and y holds the output.
uint32_t* RunRounds(const RoundTables& t, std::size_t nb, int nr, uint32_t* x, uint32_t* y) {
  const uint32_t* T = t.table;
  std::size_t k = nb;
  for (int round = 1; round < nr; ++round, k += nb) {
    for (std::size_t j = 0; j < nb; ++j) {
      const uint8_t* s = t.shift + 3 * j;
      y[j] = t.key[k + j] ^ T[Byte0(x[j])] ^ rotl32(T[Byte1(x[s[0]])], 8) ^
             rotl32(T[Byte2(x[s[1]])], 16) ^ rotl32(T[Byte3(x[s[2]])], 24);
    }
    uint32_t* swap = x;
    x = y;
    y = swap;
  }
  const uint8_t* S = t.sbox;
  for (std::size_t j = 0; j < nb; ++j) {
    const uint8_t* s = t.shift + 3 * j;
    y[j] = t.key[k + j] ^ S[Byte0(x[j])] ^ uint32_t(S[Byte1(x[s[0]])]) << 8 ^
           uint32_t(S[Byte2(x[s[1]])]) << 16 ^ uint32_t(S[Byte3(x[s[2]])]) << 24;
  }
  return y;
}

}  // namespace

void CAES::RunPortableCBC(const uint8_t* vector, uint8_t* data, uint32_t length,
                          void (CAES::*blockStep)(uint8_t*, uint32_t)) {
  platform::NoteStackDepth();
  const uint32_t blockBytes = 4u * static_cast<uint32_t>(m_nBlockWords);
  const auto nb = static_cast<std::size_t>(m_nBlockWords);
  for (std::size_t j = 0; j < nb; ++j) m_adwChain[j] = load_le32(vector + 4 * j);
  for (uint32_t position = 0; position < length; position += blockBytes) {
    (this->*blockStep)(data, position);
  }
}

void CAES::EncryptBlockCBC(uint8_t* data, uint32_t position) {
  platform::NoteStackDepth();
  const auto nb = static_cast<std::size_t>(m_nBlockWords);
  uint8_t* block = data + position;
  uint32_t x[8];
  uint32_t y[8];
  for (std::size_t j = 0; j < nb; ++j) {
    x[j] = load_le32(block + 4 * j) ^ m_adwChain[j] ^ m_adwEncKey[j];
  }
  const RoundTables tables{m_adwEncTable, m_abSBox, m_abEncShift, m_adwEncKey};
  const uint32_t* out = RunRounds(tables, nb, m_nRounds, x, y);
  for (std::size_t j = 0; j < nb; ++j) {
    m_adwChain[j] = out[j];
    store_le32(block + 4 * j, out[j]);
  }
  SecureZeroObject(x);
  SecureZeroObject(y);
}

void CAES::DecryptBlockCBC(uint8_t* data, uint32_t position) {
  platform::NoteStackDepth();
  const auto nb = static_cast<std::size_t>(m_nBlockWords);
  uint8_t* block = data + position;
  uint32_t x[8];
  uint32_t y[8];
  for (std::size_t j = 0; j < nb; ++j) {
    const uint32_t c = load_le32(block + 4 * j);
    m_adwPrevChain[j] = m_adwChain[j];
    m_adwChain[j] = c;
    x[j] = c ^ m_adwDecKey[j];
  }
  const RoundTables tables{m_adwDecTable, m_abInvSBox, m_abDecShift, m_adwDecKey};
  const uint32_t* out = RunRounds(tables, nb, m_nRounds, x, y);
  for (std::size_t j = 0; j < nb; ++j) store_le32(block + 4 * j, m_adwPrevChain[j] ^ out[j]);
  SecureZeroObject(x);
  SecureZeroObject(y);
}

}  // namespace tervane
