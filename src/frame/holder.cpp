#include "frame/holder.h"

#include "cipher/aes.h"
#include "digest/sha512_hash.h"

namespace tervane {

CTervane* g_pTervane = nullptr;

CTervane::~CTervane() {
  // The cipher engine goes first, and nothing its destruction raises may keep
  // the SHA-512 engine from going too.
  try {
    delete m_pAES;
  } catch (...) {
  }
  m_pAES = nullptr;
  try {
    delete m_pSHA512;
  } catch (...) {
  }
  m_pSHA512 = nullptr;
}

void EnsureHolder() {
  if (g_pTervane == nullptr) g_pTervane = new CTervane();
}

void DestroyHolder() noexcept {
  CTervane* holder = g_pTervane;
  g_pTervane = nullptr;
  delete holder;
}

}  // namespace tervane
