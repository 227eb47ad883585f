// SPDX-License-Identifier: Apache-2.0
#include "cipher/aes.h"

#include <cstring>

#include "cipher/hardware_wipe.h"
#include "common/wipe.h"

namespace tervane {

// The small fields start at zero. The round-key arrays are zeroed when a
// shape is set, in the words that shape leaves unused (SetShape), and wiped
// in the words a key wrote: zeroing both whole here cost a tenth of a
// 64-byte decrypt.
CAES::CAES() {
  m_nKeyWords = 0;
  m_nBlockWords = 0;
  m_nRounds = 0;
  std::memset(m_abEncShift, 0, sizeof m_abEncShift);
  std::memset(m_abDecShift, 0, sizeof m_abDecShift);
  std::memset(m_adwChain, 0, sizeof m_adwChain);
  std::memset(m_adwPrevChain, 0, sizeof m_adwPrevChain);
}

// A run ends with the key state wiped; only an engine keyed and not run (or
// left by an exception) still holds some.
CAES::~CAES() {
  if (m_nKeyWords != 0 || m_nRounds != 0) WipeKeyState();
}

void CAES::WipeKeyState() {
  // The round keys a key of this shape wrote: Nb words per round and one;
  // an engine whose shape is unknown is cleared whole.
  std::size_t words = sizeof m_adwEncKey / sizeof m_adwEncKey[0];
  if (m_nRounds > 0 && m_nBlockWords > 0) {
    const auto used = static_cast<std::size_t>(m_nBlockWords) * (m_nRounds + 1);
    if (used < words) words = used;
  }
  m_nRounds = 0;
  m_nBlockWords = 0;
  m_nKeyWords = 0;
  SecureZeroObject(m_abEncShift);
  SecureZeroObject(m_abDecShift);
  SecureZero(m_adwEncKey, words * sizeof m_adwEncKey[0]);
  SecureZero(m_adwDecKey, words * sizeof m_adwDecKey[0]);
  SecureZeroObject(m_adwChain);
  SecureZeroObject(m_adwPrevChain);
  // The hardware paths' round keys may still sit in vector registers, also
  // when a fault ended the run early.
  WipeVectorRegisters();
}

}  // namespace tervane
