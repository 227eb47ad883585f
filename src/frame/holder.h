// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace tervane {

// The process-wide object that marks the library as set up, made at load
// and by the first call after an out-of-memory failure dropped it. It holds
// no engine: every call's engines live on that call's stack.
class CTervane {
 public:
  CTervane() = default;
  virtual ~CTervane();
  CTervane(const CTervane&) = delete;
  CTervane& operator=(const CTervane&) = delete;
};

extern CTervane* g_pTervane;

// Creates the holder when there is none; std::bad_alloc leaves g_pTervane
// null. Safe from any number of threads at once: one holder wins, the
// others are deleted.
void EnsureHolder();

bool HolderExists();

// Takes the holder away, if any, and destroys it.
void DestroyHolder() noexcept;

}  // namespace tervane
