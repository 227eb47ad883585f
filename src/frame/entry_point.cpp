// SPDX-License-Identifier: Apache-2.0
#include "frame/entry_point.h"

#include <new>

#include "common/cpu_features.h"
#include "frame/call_frame.h"
#include "frame/failure_text.h"
#include "frame/fault_translation.h"
#include "frame/holder.h"

namespace tervane {

namespace {

// Returns 1 once a holder exists; when creating it throws std::bad_alloc, any holder is taken away
// and 0 is returned, so an attach that ran out of memory reports failure.
int AttachThread() {
  try {
    EnsureHolder();
  } catch (const std::bad_alloc&) {
    DestroyHolder();
    return 0;
  }
  return 1;
}

}  // namespace

// Process attach applies the feature switch, then installs the translators and hooks and clears
// the failure text before making the holder. Detach undoes these in the reverse order. Thread
// detach and unknown reasons return 1 without doing anything.
int DllMain(void* /*module*/, uint32_t reason, void* /*reserved*/) {
  switch (reason) {
    case kDllProcessAttach:
      cpu::ApplyEnvironmentSwitch();
      InstallTranslators();
      platform::InstallProcessHooks();
      ClearFailureText();
      return AttachThread();
    case kDllThreadAttach:
      return AttachThread();
    case kDllProcessDetach:
      DestroyHolder();
      ClearFailureText();
      platform::RemoveProcessHooks();
      RemoveTranslators();
      return 1;
    default:
      return 1;
  }
}

}  // namespace tervane
