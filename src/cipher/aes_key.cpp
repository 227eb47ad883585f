// SPDX-License-Identifier: Apache-2.0
// Key setup without AES-NI: row-shift source columns for the block size,
// the key expansion for encryption, and the round keys of the equivalent
// inverse cipher, through the engine's tables.
#include "cipher/aes.h"
#include "common/bytes.h"
#include "common/wipe.h"
#include "platform/platform.h"

namespace tervane {

namespace {

uint8_t ByteOf(uint32_t word, unsigned k) { return static_cast<uint8_t>(word >> (8 * k)); }

}  // namespace

void CAES::SetShape(int blockWords, int keyWords) {
  const int nb = blockWords;
  const int nk = keyWords;
  m_nBlockWords = nb;
  m_nKeyWords = nk;
  m_nRounds = (nb < nk ? nk : nb) + 6;

  // ShiftRows moves row r left by C_r columns; as source-column lists.
  // Every sum is below 2 Nb, so one subtraction reduces it modulo Nb (a
  // division per entry would cost more than the whole AES-NI key schedule).
  const std::size_t c2 = nb < 8 ? 2 : 3;
  const std::size_t c3 = nb < 8 ? 3 : 4;
  const auto columns = static_cast<std::size_t>(nb);
  auto column = [columns](std::size_t sum) {
    return static_cast<uint8_t>(sum >= columns ? sum - columns : sum);
  };
  for (std::size_t j = 0; j < columns; ++j) {
    m_abEncShift[3 * j] = column(j + 1);
    m_abEncShift[3 * j + 1] = column(j + c2);
    m_abEncShift[3 * j + 2] = column(j + c3);
    m_abDecShift[3 * j] = column(j + columns - 1);
    m_abDecShift[3 * j + 1] = column(j + columns - c2);
    m_abDecShift[3 * j + 2] = column(j + columns - c3);
  }
}

void CAES::ExpandKeyPortable(const uint8_t* key, KeyUse use) {
  platform::NoteStackDepth();
  const int nb = m_nBlockWords;
  const int nk = m_nKeyWords;
  const int total = nb * (m_nRounds + 1);

  uint32_t keyCopy[8];
  for (std::size_t i = 0; i < static_cast<std::size_t>(nk); ++i) {
    keyCopy[i] = load_le32(key + 4 * i);
  }
  for (int i = 0; i < nk; ++i) m_adwEncKey[i] = keyCopy[i];

  // Key expansion, one group of Nk words per round constant.
  auto subWord = [](uint32_t w) {
    return uint32_t(m_abSBox[ByteOf(w, 0)]) | uint32_t(m_abSBox[ByteOf(w, 1)]) << 8 |
           uint32_t(m_abSBox[ByteOf(w, 2)]) << 16 | uint32_t(m_abSBox[ByteOf(w, 3)]) << 24;
  };
  uint32_t* w = m_adwEncKey;
  for (int j = nk, c = 0; j < total; j += nk, ++c) {
    // RotWord is ROTL24 of a little-endian packed word.
    w[j] = w[j - nk] ^ subWord(rotl32(w[j - 1], 24)) ^ m_adwRoundConst[c];
    if (nk < 8) {
      for (int i = 1; i < nk && j + i < total; ++i) w[j + i] = w[j + i - nk] ^ w[j + i - 1];
    } else {
      for (int i = 1; i < 4 && j + i < total; ++i) w[j + i] = w[j + i - nk] ^ w[j + i - 1];
      if (j + 4 < total) w[j + 4] = w[j + 4 - nk] ^ subWord(w[j + 3]);
      for (int i = 5; i < nk && j + i < total; ++i) w[j + i] = w[j + i - nk] ^ w[j + i - 1];
    }
  }

  // Equivalent inverse cipher: round keys in reverse round order, the inner
  // ones passed through InvMixColumns.
  if (use == KeyUse::kEncryptOnly) {
    SecureZeroObject(keyCopy);
    return;
  }
  const int nr = m_nRounds;
  for (int j = 0; j < nb; ++j) {
    m_adwDecKey[j] = m_adwEncKey[total - nb + j];
    m_adwDecKey[total - nb + j] = m_adwEncKey[j];
  }
  for (int r = 1; r < nr; ++r) {
    for (int j = 0; j < nb; ++j) {
      m_adwDecKey[(nr - r) * nb + j] = InvMixWord(m_adwEncKey[r * nb + j]);
    }
  }

  SecureZeroObject(keyCopy);
}

}  // namespace tervane
