/* SPDX-License-Identifier: Apache-2.0 */
/* A host with no C runtime, compiled for the MSVC ABI and linked by
 * lld-link against the shipped Tervane.lib at lld-link's defaults (on
 * 32-bit: /safeseh, which every object, the import library's included,
 * must allow). Its exit status tells: 0 when md5digest gave the right
 * digest through the import library, else 1 or 2.
 *   clang --target=i686-pc-windows-msvc -ffreestanding -c freestanding_host.c
 *   lld-link /entry:start /subsystem:console /nodefaultlib freestanding_host.obj Tervane.lib */
#include "tervane.h"

int start(void) {
  static const char expected[] = "900150983cd24fb0d6963f7d28e17f72";
  char text[33];
  if (md5digest("abc", text, 3) != 1) return 1;
  for (int i = 0; i < 33; ++i) {
    if (text[i] != expected[i]) return 2;
  }
  return 0;
}
