// SPDX-License-Identifier: Apache-2.0
// The process environment itself, not a C runtime's copy of it: msvcrt's
// getenv sees only what was there when msvcrt started or was set through
// msvcrt, so a variable a host (UCRT, .NET, Python) set with
// SetEnvironmentVariable before loading the library would be missed.
#include <windows.h>

#include "platform/platform.h"

namespace tervane::platform {

std::size_t ReadEnvironment(const char* name, char* buffer, std::size_t size) {
  wchar_t wideName[64];
  std::size_t i = 0;
  for (; name[i] != '\0' && i + 1 < sizeof wideName / sizeof wideName[0]; ++i) {
    wideName[i] = static_cast<unsigned char>(name[i]);  // the names asked for are ASCII
  }
  wideName[i] = L'\0';
  if (size > 0) buffer[0] = '\0';
  wchar_t wide[1024];
  constexpr DWORD kWide = sizeof wide / sizeof wide[0];
  const DWORD n = GetEnvironmentVariableW(wideName, wide, kWide);
  if (n == 0) return 0;
  if (n >= kWide || size == 0) return size;  // does not fit
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), buffer,
                                        static_cast<int>(size - 1), nullptr, nullptr);
  if (bytes <= 0) return size;
  buffer[bytes] = '\0';
  return static_cast<std::size_t>(bytes);
}

}  // namespace tervane::platform
