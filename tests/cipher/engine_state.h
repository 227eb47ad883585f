// SPDX-License-Identifier: Apache-2.0
// Views of a CAES for the internal suites: its key state and its tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "cipher/aes.h"

namespace tervane::test {

template <typename T, std::size_t N>
bool AllZero(const T (&array)[N]) {
  for (const T& element : array)
    if (element != 0) return false;
  return true;
}

// Every key-state field, used part or not, is zero.
inline bool KeyStateIsZero(const CAES& engine) {
  return engine.m_nKeyWords == 0 && engine.m_nBlockWords == 0 && engine.m_nRounds == 0 &&
         AllZero(engine.m_abEncShift) && AllZero(engine.m_abDecShift) &&
         AllZero(engine.m_adwEncKey) && AllZero(engine.m_adwDecKey) && AllZero(engine.m_adwChain) &&
         AllZero(engine.m_adwPrevChain);
}

// The table fields, byte for byte, to compare before and after.
inline std::vector<uint8_t> TableBytes(const CAES& engine) {
  std::vector<uint8_t> bytes;
  auto add = [&bytes](const void* field, std::size_t size) {
    const auto* p = static_cast<const uint8_t*>(field);
    bytes.insert(bytes.end(), p, p + size);
  };
  add(engine.m_abInvMixCoef, sizeof engine.m_abInvMixCoef);
  add(engine.m_abSBox, sizeof engine.m_abSBox);
  add(engine.m_abInvSBox, sizeof engine.m_abInvSBox);
  add(engine.m_abPow, sizeof engine.m_abPow);
  add(engine.m_abLog, sizeof engine.m_abLog);
  add(engine.m_adwEncTable, sizeof engine.m_adwEncTable);
  add(engine.m_adwDecTable, sizeof engine.m_adwDecTable);
  add(engine.m_adwRoundConst, sizeof engine.m_adwRoundConst);
  return bytes;
}

}  // namespace tervane::test
