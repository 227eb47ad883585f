// SPDX-License-Identifier: Apache-2.0
// What a host does around the library, per platform: read and set the
// calling thread's status, and load the built library at run time.
#pragma once

#include <cstdint>
#include <string>

namespace tervane::test {

uint32_t LastStatus();
void SetStatus(uint32_t status);

// The built shared library / DLL, loaded at run time by its path.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& path);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return m_handle != nullptr; }
  void* Symbol(const char* name) const;
  // Unloads now; returns whether the platform reported success.
  bool Unload();

 private:
  void* m_handle;
};

// Path of the library that the build placed next to the test programs.
std::string BuiltLibraryPath();

}  // namespace tervane::test
