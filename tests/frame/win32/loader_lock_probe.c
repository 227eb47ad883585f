/* SPDX-License-Identifier: Apache-2.0 */
/* A DLL whose load holds the loader lock until the test lets it go: its
   DllMain signals that it is running and waits (at most 20 s) for leave. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    char inside_name[64];
    char leave_name[64];
    wsprintfA(inside_name, "tervane-loader-lock-inside-%lu", GetCurrentProcessId());
    wsprintfA(leave_name, "tervane-loader-lock-leave-%lu", GetCurrentProcessId());
    HANDLE inside = OpenEventA(EVENT_MODIFY_STATE, FALSE, inside_name);
    HANDLE leave = OpenEventA(SYNCHRONIZE, FALSE, leave_name);
    if (inside != NULL && leave != NULL) {
      SetEvent(inside);
      WaitForSingleObject(leave, 20000);
    }
    if (inside != NULL) CloseHandle(inside);
    if (leave != NULL) CloseHandle(leave);
  }
  return TRUE;
}
