// SPDX-License-Identifier: Apache-2.0
#include "version.h"

#include <cstdint>
#include <cstdio>

#include "library.h"

namespace tervane::cli {

#ifndef TERVANE_VERSION
// A build without the macro prints "tervane unknown".
#define TERVANE_VERSION "unknown"
#endif

// A library that fails to load is reported on standard output with its reason, and the function
// returns normally.
void PrintVersion(const std::string& libraryPath) {
  std::printf("tervane %s\n", TERVANE_VERSION);
  Library library;
  std::string error;
  if (!library.Load(libraryPath, &error)) {
    std::printf("paths: unknown (%s)\n", error.c_str());
    return;
  }
  using PathsExport = uint32_t(TERVANE_CALL*)(char*, uint32_t);
  const auto paths = reinterpret_cast<PathsExport>(library.Symbol("tervane_paths"));
  if (paths == nullptr) {
    std::printf("paths: not reported by this library\n");
    return;
  }
  // Zeroed so the text ends even if nothing is written; its size tells the library how much room
  // there is, and the call's result is not used.
  char text[512] = {};
  paths(text, sizeof text);
  // The library ends the line with the switch's names it did not know.
  std::string line = text;
  const std::string marker = " ignored=";
  // Split at the first " ignored=": "x ignored=a,b" prints "paths: x" and then the names "a,b";
  // without the marker the whole line is printed.
  const std::size_t ignored = line.find(marker);
  std::printf("paths: %s\n", line.substr(0, ignored).c_str());
  if (ignored != std::string::npos) {
    std::printf("TERVANE_CPU_DISABLE: names ignored: %s\n",
                line.substr(ignored + marker.size()).c_str());
  }
}

}  // namespace tervane::cli
