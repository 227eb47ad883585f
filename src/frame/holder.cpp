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

// Written under the call lock; read without it by calls that only need to
// know the holder exists.
void EnsureHolder() {
  if (g_pTervane == nullptr) __atomic_store_n(&g_pTervane, new CTervane(), __ATOMIC_RELEASE);
}

bool HolderExists() { return __atomic_load_n(&g_pTervane, __ATOMIC_ACQUIRE) != nullptr; }

void DestroyHolder() noexcept {
  CTervane* holder = g_pTervane;
  __atomic_store_n(&g_pTervane, static_cast<CTervane*>(nullptr), __ATOMIC_RELEASE);
  delete holder;
}

}  // namespace tervane
