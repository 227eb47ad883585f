#include "host_platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

namespace tervane::cli {

namespace {

std::string WindowsErrorText(DWORD code) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
  if (n == 0) return "Windows error " + std::to_string(code);
  return std::string(text, n);
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) *error = WindowsErrorText(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

// Windows hosts read the status where the library leaves it: the thread's
// last-error value.
bool BindStatus(void*) { return true; }

uint32_t ReadStatus() { return GetLastError(); }

void WriteStatus(uint32_t status) { SetLastError(status); }

std::string ProgramDirectory() {
  char self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return std::string();
  const std::string path(self, n);
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

MapResult MapFile(const std::string& path, uint64_t limit, FileView* view, std::string* error) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = WindowsErrorText(GetLastError());
    return MapResult::kFailed;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return MapResult::kNotMappable;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    *error = WindowsErrorText(GetLastError());
    CloseHandle(file);
    return MapResult::kFailed;
  }
  view->size = static_cast<uint64_t>(size.QuadPart);
  if (view->size == 0 || view->size > limit) {
    CloseHandle(file);
    return view->size == 0 ? MapResult::kEmpty : MapResult::kTooLarge;
  }
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const DWORD mappingError = GetLastError();
  CloseHandle(file);
  if (mapping == nullptr) {
    *error = WindowsErrorText(mappingError);
    return MapResult::kFailed;
  }
  void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(view->size));
  const DWORD viewError = GetLastError();
  CloseHandle(mapping);  // the view keeps the mapping alive
  if (data == nullptr) {
    *error = WindowsErrorText(viewError);
    return MapResult::kFailed;
  }
  view->data = static_cast<const unsigned char*>(data);
  view->token = data;
  return MapResult::kMapped;
}

void UnmapFile(FileView* view) {
  if (view->token != nullptr) UnmapViewOfFile(view->token);
  *view = FileView{};
}

void UseBinaryStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

std::string SystemErrorText() { return std::strerror(errno); }

}  // namespace tervane::cli
