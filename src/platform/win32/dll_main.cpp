// SPDX-License-Identifier: Apache-2.0
// The DLL entry point the loader calls (through the runtime's start-up code);
// it hands every notification to the library's own entry point.
#include <windows.h>

#include "frame/entry_point.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return tervane::DllMain(module, reason, reserved) != 0 ? TRUE : FALSE;
}
