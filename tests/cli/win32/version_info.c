/* SPDX-License-Identifier: Apache-2.0 */
/* Prints the version resource of a program or DLL next to this program
 * (the DLL when none is named): "Type=app|dll Fixed=... FileVersion=...
 * ProductVersion=... FileDescription=...". */
#include <stdio.h>
#include <windows.h>

/* Looks the name up in the single string block that the path names, and gives "(none)" when the
   query fails or the value is empty, so the printf always gets a string. */
static const char* string_value(void* info, const char* name) {
  char path[128];
  void* value = NULL;
  UINT size = 0;
  snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
  if (!VerQueryValueA(info, path, &value, &size) || size == 0) return "(none)";
  return (const char*)value;
}

int main(int argc, char** argv) {
  const char* dll = argc > 1 ? argv[1] : "Tervane.dll";
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(NULL, self, sizeof self);
  while (n > 0 && self[n - 1] != '\\' && self[n - 1] != '/') --n;
  char path[MAX_PATH * 2];
  snprintf(path, sizeof path, "%.*s%s", (int)n, self, dll);

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  /* A resource larger than this static buffer is refused as absent rather than read in part. */
  static char info[65536];
  if (size == 0 || size > sizeof info || !GetFileVersionInfoA(path, 0, size, info)) {
    fprintf(stderr, "%s: no version resource\n", path);
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT fixedSize = 0;
  /* The root query gives the fixed block; the size check makes sure all of it is present before
     its fields are read. */
  if (!VerQueryValueA(info, "\\", (void**)&fixed, &fixedSize) || fixedSize < sizeof *fixed) {
    fprintf(stderr, "%s: no fixed file information\n", path);
    return 1;
  }
  /* Each part of the fixed version is one 16-bit half of two 32-bit words, high half first: MS
     0x00010002 and LS 0x00030004 print 1.2.3.4. */
  printf("Type=%s Fixed=%lu.%lu.%lu.%lu FileVersion=%s ProductVersion=%s FileDescription=%s\n",
         fixed->dwFileType == VFT_APP   ? "app"
         : fixed->dwFileType == VFT_DLL ? "dll"
                                        : "other",
         (unsigned long)HIWORD(fixed->dwFileVersionMS),
         (unsigned long)LOWORD(fixed->dwFileVersionMS),
         (unsigned long)HIWORD(fixed->dwFileVersionLS),
         (unsigned long)LOWORD(fixed->dwFileVersionLS), string_value(info, "FileVersion"),
         string_value(info, "ProductVersion"), string_value(info, "FileDescription"));
  return 0;
}
