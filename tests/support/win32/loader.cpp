// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include "support/host.h"

namespace tervane::test {

// The handle is null when loading failed; Unload treats null as nothing to free.
LoadedLibrary::LoadedLibrary(const std::string& path) : m_handle(LoadLibraryA(path.c_str())) {}

LoadedLibrary::~LoadedLibrary() { Unload(); }

void* LoadedLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

bool LoadedLibrary::Unload() {
  if (m_handle == nullptr) return true;
  const bool ok = FreeLibrary(static_cast<HMODULE>(m_handle)) != 0;
  // Cleared even when FreeLibrary fails, so the destructor never frees the same handle twice.
  m_handle = nullptr;
  return ok;
}

std::string BuiltLibraryPath() {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // A failed or truncated module path (n equal to the buffer size) falls back to the bare name. A
  // path without a separator gives position npos + 1 == 0, which also leaves just the name.
  if (n == 0 || n >= sizeof self) return "Tervane.dll";
  std::string path(self, n);
  return path.substr(0, path.find_last_of("\\/") + 1) + "Tervane.dll";
}

}  // namespace tervane::test
