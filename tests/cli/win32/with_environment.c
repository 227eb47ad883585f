/* SPDX-License-Identifier: Apache-2.0 */
/* with_environment NAME UNITS PROGRAM [ARGS...]: runs PROGRAM with the
 * environment variable NAME set to UNITS, UTF-16 code units in hex (four
 * digits each, "0041d800"), and exits with its exit status. So a test can
 * hand a program a value that no shell and no UTF-8 text can carry, such
 * as an unpaired surrogate. The arguments are passed on quoted. */
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == NULL || argc < 4) return 125;
  const size_t digits = wcslen(argv[2]);
  wchar_t* value = calloc(digits / 4 + 1, sizeof(wchar_t));
  for (size_t i = 0; i + 4 <= digits; i += 4) {
    wchar_t unit[5] = {argv[2][i], argv[2][i + 1], argv[2][i + 2], argv[2][i + 3], 0};
    value[i / 4] = (wchar_t)wcstoul(unit, NULL, 16);
  }
  if (!SetEnvironmentVariableW(argv[1], value)) return 125;

  size_t length = 1;
  for (int i = 3; i < argc; ++i) length += wcslen(argv[i]) + 3;
  wchar_t* line = calloc(length, sizeof(wchar_t));
  for (int i = 3; i < argc; ++i) {
    wcscat(line, L"\"");
    wcscat(line, argv[i]);
    wcscat(line, i + 1 < argc ? L"\" " : L"\"");
  }
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}
