// SPDX-License-Identifier: Apache-2.0
// A shared library on POSIX gets no DllMain; its constructor and destructor
// deliver process attach and detach to the same entry point instead.
#include "frame/entry_point.h"

namespace {

__attribute__((constructor)) void OnLoad() {
  tervane::DllMain(nullptr, tervane::kDllProcessAttach, nullptr);
}

__attribute__((destructor)) void OnUnload() {
  tervane::DllMain(nullptr, tervane::kDllProcessDetach, nullptr);
}

}  // namespace
