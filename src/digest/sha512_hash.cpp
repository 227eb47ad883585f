#include "digest/sha512_hash.h"

#include "common/wipe.h"

namespace tervane {

CSHA512Hash::CSHA512Hash() : m_aqwState{}, m_aqwBitCount{}, m_abBuffer{} {}

CSHA512Hash::~CSHA512Hash() { Wipe(); }

void CSHA512Hash::Wipe() {
  SecureZeroObject(m_aqwState);
  SecureZeroObject(m_aqwBitCount);
  SecureZeroObject(m_abBuffer);
}

}  // namespace tervane
