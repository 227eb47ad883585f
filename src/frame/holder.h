#pragma once

namespace tervane {

class CAES;
class CSHA512Hash;

// The process-wide owner of the two long-lived engines. Each slot is filled
// by the first operation that needs its engine.
class CTervane {
 public:
  CTervane() = default;
  virtual ~CTervane();
  CTervane(const CTervane&) = delete;
  CTervane& operator=(const CTervane&) = delete;

  CAES* m_pAES = nullptr;
  CSHA512Hash* m_pSHA512 = nullptr;
};

extern CTervane* g_pTervane;

// Creates the holder when there is none; std::bad_alloc leaves g_pTervane null.
void EnsureHolder();

// Whether a holder exists; safe without the call lock.
bool HolderExists();

// Destroys the holder and its engines, if any, and clears g_pTervane.
void DestroyHolder() noexcept;

}  // namespace tervane
