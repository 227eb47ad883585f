// SPDX-License-Identifier: Apache-2.0
// main() for suites that link the library's objects: delivers process attach
// and detach around the tests, as loading and unloading the library would.
#include <gtest/gtest.h>

#include "frame/entry_point.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  tervane::DllMain(nullptr, tervane::kDllProcessAttach, nullptr);
  const int result = RUN_ALL_TESTS();
  tervane::DllMain(nullptr, tervane::kDllProcessDetach, nullptr);
  return result;
}
