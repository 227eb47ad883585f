#include "cipher/aes.h"

#include "cipher/hardware_wipe.h"
#include "common/wipe.h"

namespace tervane {

CAES::~CAES() {
  WipeKeyState();
}

void CAES::WipeKeyState() {
  m_nRounds = 0;
  m_nBlockWords = 0;
  m_nKeyWords = 0;
  SecureZeroObject(m_abEncShift);
  SecureZeroObject(m_abDecShift);
  SecureZeroObject(m_adwEncKey);
  SecureZeroObject(m_adwDecKey);
  SecureZeroObject(m_adwChain);
  SecureZeroObject(m_adwPrevChain);
  // The hardware paths' round keys may still sit in vector registers, also
  // when a fault ended the run early.
  WipeVectorRegisters();
}

}  // namespace tervane
