#include "host_platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tervane.h"

namespace tervane::cli {

namespace {
using StatusGetter = uint32_t(TERVANE_CALL*)(void);
using StatusSetter = void(TERVANE_CALL*)(uint32_t);
StatusGetter g_getStatus = nullptr;
StatusSetter g_setStatus = nullptr;
}  // namespace

void* OpenLibrary(const std::string& path, std::string* error) {
  // A bare file name is a file here, not a name for the loader to search.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = dlerror();
    *error = text != nullptr ? text : "dlopen failed";
  }
  return library;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

bool BindStatus(void* library) {
  g_getStatus = reinterpret_cast<StatusGetter>(dlsym(library, "tervane_get_last_error"));
  g_setStatus = reinterpret_cast<StatusSetter>(dlsym(library, "tervane_set_last_error"));
  return g_getStatus != nullptr && g_setStatus != nullptr;
}

uint32_t ReadStatus() { return g_getStatus(); }

void WriteStatus(uint32_t status) { g_setStatus(status); }

std::string ProgramDirectory() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  const std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

MapResult MapFile(const std::string& path, uint64_t limit, FileView* view, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemErrorText();
    return MapResult::kFailed;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *error = SystemErrorText();
    close(fd);
    return MapResult::kFailed;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return MapResult::kNotMappable;
  }
  view->size = static_cast<uint64_t>(info.st_size);
  if (view->size == 0 || view->size > limit) {
    close(fd);
    return view->size == 0 ? MapResult::kEmpty : MapResult::kTooLarge;
  }
  void* data = mmap(nullptr, static_cast<std::size_t>(view->size), PROT_READ, MAP_PRIVATE, fd, 0);
  const int mapError = errno;
  close(fd);
  if (data == MAP_FAILED) {
    *error = std::strerror(mapError);
    return MapResult::kFailed;
  }
  view->data = static_cast<const unsigned char*>(data);
  view->token = data;
  return MapResult::kMapped;
}

void UnmapFile(FileView* view) {
  if (view->token != nullptr) munmap(view->token, static_cast<std::size_t>(view->size));
  *view = FileView{};
}

void UseBinaryStreams() {}

std::string SystemErrorText() { return std::strerror(errno); }

}  // namespace tervane::cli
