// SPDX-License-Identifier: Apache-2.0
#include "cipher/aes.h"

#include <cstring>

#include "cipher/hardware_wipe.h"
#include "common/wipe.h"

namespace tervane {

// Every field starts at zero: a new engine holds nothing, whatever the
// stack it lives on held before, and the words a key of a smaller shape
// never writes stay zero, so that a wipe need clear only those a key wrote.
CAES::CAES() {
  m_nKeyWords = 0;
  m_nBlockWords = 0;
  m_nRounds = 0;
  std::memset(m_abEncShift, 0, sizeof m_abEncShift);
  std::memset(m_abDecShift, 0, sizeof m_abDecShift);
  ZeroWide(m_adwEncKey, sizeof m_adwEncKey);
  ZeroWide(m_adwDecKey, sizeof m_adwDecKey);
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
  ZeroWide(m_adwEncKey, words * sizeof m_adwEncKey[0]);
  ZeroWide(m_adwDecKey, words * sizeof m_adwDecKey[0]);
  SecureZeroObject(m_adwChain);
  SecureZeroObject(m_adwPrevChain);
  // The hardware paths' round keys may still sit in vector registers, also
  // when a fault ended the run early.
  WipeVectorRegisters();
}

}  // namespace tervane
