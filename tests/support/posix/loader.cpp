// SPDX-License-Identifier: Apache-2.0
#include <dlfcn.h>
#include <unistd.h>

#include "support/host.h"

namespace tervane::test {

LoadedLibrary::LoadedLibrary(const std::string& path)
    : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

LoadedLibrary::~LoadedLibrary() { Unload(); }

void* LoadedLibrary::Symbol(const char* name) const { return dlsym(m_handle, name); }

bool LoadedLibrary::Unload() {
  // A second call, including the destructor's after an explicit Unload, returns true without
  // calling dlclose again.
  if (m_handle == nullptr) return true;
  const bool ok = dlclose(m_handle) == 0;
  m_handle = nullptr;
  return ok;
}

std::string BuiltLibraryPath() {
  char self[4096];
  // readlink does not terminate the text, so its count gives the length; on failure the bare file
  // name is returned, which dlopen searches for by its own rules.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "libtervane.so";
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "libtervane.so";
}

}  // namespace tervane::test
