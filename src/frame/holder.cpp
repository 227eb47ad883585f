// SPDX-License-Identifier: Apache-2.0
#include "frame/holder.h"

namespace tervane {

// Stays null until EnsureHolder publishes a holder, and is read and swapped only through atomic
// builtins.
CTervane* g_pTervane = nullptr;

CTervane::~CTervane() = default;

// If two threads both find no holder, each allocates one, and the thread that loses the
// compare-exchange deletes its own. A failed new throws before anything is published.
void EnsureHolder() {
  if (__atomic_load_n(&g_pTervane, __ATOMIC_ACQUIRE) != nullptr) return;
  auto* fresh = new CTervane();
  CTervane* expected = nullptr;
  if (!__atomic_compare_exchange_n(&g_pTervane, &expected, fresh, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    delete fresh;
  }
}

bool HolderExists() { return __atomic_load_n(&g_pTervane, __ATOMIC_ACQUIRE) != nullptr; }

// Taking and nulling the pointer in one exchange means two concurrent calls never delete the same
// holder; the second deletes null.
void DestroyHolder() noexcept {
  delete __atomic_exchange_n(&g_pTervane, static_cast<CTervane*>(nullptr), __ATOMIC_ACQ_REL);
}

}  // namespace tervane
