/* SPDX-License-Identifier: Apache-2.0 */
/* Links the installed library through its package and calls it directly. */
#include <stdio.h>
#include <string.h>

#include "tervane.h"

#if defined(_WIN32)
#include <windows.h>
/* On Windows the status is read through GetLastError, so the library must set the thread's last
   error there. */
static uint32_t status(void) { return GetLastError(); }
#else
static uint32_t status(void) { return tervane_get_last_error(); }
#endif

int main(void) {
  char text[33];
  if (md5digest("abc", text, 3) != 1 || status() != TERVANE_ERROR_SUCCESS ||
      strcmp(text, "900150983cd24fb0d6963f7d28e17f72") != 0) {
    fprintf(stderr, "md5digest through the installed package failed\n");
    return 1;
  }
  /* A zero-length message must be refused with its own status, not the generic one. */
  if (md5digest("abc", text, 0) != 0 || status() != ERR_MD5_EMPTY) {
    fprintf(stderr, "md5digest of 0 bytes was not refused with ERR_MD5_EMPTY\n");
    return 1;
  }
  printf("%s\n", text);
  return 0;
}
