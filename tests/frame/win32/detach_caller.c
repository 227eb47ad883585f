/* SPDX-License-Identifier: Apache-2.0 */
/* A DLL that imports the library and calls sha512hash from its process
   detach notification, then writes what it got to the standard output:
   "detach: sha512hash RESULT HEX" (the first 20 bytes of the digest). At
   process exit it runs after the process's other threads have been ended,
   before the library's own detach (it depends on the library). */
#include <windows.h>

#include "tervane.h"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module;
  (void)reserved;
  if (reason == DLL_PROCESS_DETACH) {
    static const char hex[] = "0123456789abcdef";
    unsigned char digest[64] = {0};
    const int result = sha512hash("abc", digest, 3);
    char line[64] = "detach: sha512hash ";
    int at = 19;
    line[at++] = (char)('0' + (result == 1 ? 1 : 0));
    line[at++] = ' ';
    for (int i = 0; i < 20; ++i) {
      line[at++] = hex[digest[i] >> 4];
      line[at++] = hex[digest[i] & 15];
    }
    line[at++] = '\n';
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)at, &written, NULL);
  }
  return TRUE;
}
