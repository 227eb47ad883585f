// SPDX-License-Identifier: Apache-2.0
#include "host_platform.h"

#include <fcntl.h>
#include <io.h>
// shellapi.h builds on windows.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cerrno>
#include <cstring>
#include <vector>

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

std::string LastErrorText() { return WindowsErrorText(GetLastError()); }

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

std::string Utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }
const intptr_t kNoHandle = FromHandle(INVALID_HANDLE_VALUE);

// The attributes a replacing file takes over from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The temporary file's handle, for the console control handler: the file
// may hold plaintext, and a Ctrl+C, Ctrl+Break or closed console that ends
// the program marks it to be deleted when the handle closes with the
// process. Cleared before the handle is closed.
HANDLE volatile g_temporaryToDelete = nullptr;

BOOL WINAPI DeleteTemporaryOnExit(DWORD) {
  if (HANDLE file = g_temporaryToDelete) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  }
  return FALSE;  // and on to the default handler, which ends the process
}

// At most count UTF-16 units of a name, never half of a surrogate pair:
// such a half converts to no valid name.
std::wstring CutName(const std::wstring& name, std::size_t count) {
  if (name.size() <= count) return name;
  if (count > 0 && name[count - 1] >= 0xD800 && name[count - 1] <= 0xDBFF) --count;
  return name.substr(0, count);
}

// The full name of the file an existing name leads to, through symbolic
// links; empty when it cannot be found.
std::wstring FinalName(const std::wstring& name) {
  HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::wstring();
  std::vector<wchar_t> final(32768);
  const DWORD n = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(file);
  if (n == 0 || n >= final.size()) return std::wstring();
  return std::wstring(final.data(), n);
}

}  // namespace

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return arguments;
}

EnvironmentValue ReadEnvironment(const char* name, std::string* value) {
  const std::wstring wideName = Wide(name);
  std::vector<wchar_t> wide(64);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return EnvironmentValue::kUnset;
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    wide.assign(n, L'\0');  // n counts the terminating NUL here
  }
  // No replacement characters: a value that does not convert exactly is
  // refused, and so is one holding U+FFFD, which an earlier conversion put
  // where it lost text (Wine, say, for bytes of the Unix environment that
  // are not UTF-8).
  const int length = static_cast<int>(wide.size());
  const int n = length == 0 ? 0
                            : WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                                  length, nullptr, 0, nullptr, nullptr);
  bool replaced = false;
  for (const wchar_t unit : wide) replaced = replaced || unit == 0xFFFD;
  if ((length > 0 && n == 0) || replaced) {
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    return EnvironmentValue::kInvalid;
  }
  value->assign(static_cast<std::size_t>(n), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, &(*value)[0], n,
                        nullptr, nullptr);
  }
  SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
  return EnvironmentValue::kSet;
}

bool HasEnvironment(const char* name) {
  return GetEnvironmentVariableW(Wide(name).c_str(), nullptr, 0) != 0 ||
         GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

void PrepareProcess() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE library = LoadLibraryW(Wide(path).c_str());
  if (library == nullptr) *error = LastErrorText();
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
  wchar_t self[32768];
  const DWORD n = GetModuleFileNameW(nullptr, self, sizeof self / sizeof self[0]);
  if (n == 0 || n >= sizeof self / sizeof self[0]) return std::string();
  const std::string path = Utf8(self, n);
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::FILE* OpenStream(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

void UnmapFile(FileView* view) {
  if (view->token != nullptr) UnmapViewOfFile(view->token);
  *view = FileView{};
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (m_owned) CloseHandle(AsHandle(m_handle));
  m_owned = false;
  m_handle = kNoHandle;
}

bool InputFile::Open(const std::string& name, std::string* error) {
  if (name == "-") {
    m_handle = FromHandle(GetStdHandle(STD_INPUT_HANDLE));
    return true;
  }
  HANDLE file = CreateFileW(Wide(name).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    m_missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    *error = WindowsErrorText(code);
    return false;
  }
  m_handle = FromHandle(file);
  m_owned = true;
  m_regular = GetFileType(file) == FILE_TYPE_DISK;
  if (m_regular) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
      *error = LastErrorText();
      return false;
    }
    m_size = static_cast<uint64_t>(size.QuadPart);
  }
  return true;
}

bool InputFile::Read(void* buffer, std::size_t size, std::size_t* got, std::string* error) {
  DWORD n = 0;
  if (ReadFile(AsHandle(m_handle), buffer, static_cast<DWORD>(size), &n, nullptr)) {
    *got = n;
    return true;
  }
  // The writer of a pipe closing its end is the end of the input.
  if (GetLastError() == ERROR_BROKEN_PIPE) {
    *got = 0;
    return true;
  }
  *error = LastErrorText();
  return false;
}

bool InputFile::Map(FileView* view, std::string* error) {
  HANDLE mapping = CreateFileMappingW(AsHandle(m_handle), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    *error = LastErrorText();
    return false;
  }
  void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(m_size));
  const DWORD viewError = GetLastError();
  CloseHandle(mapping);  // the view keeps the mapping alive
  if (data == nullptr) {
    *error = WindowsErrorText(viewError);
    return false;
  }
  view->data = static_cast<const unsigned char*>(data);
  view->size = m_size;
  view->token = data;
  return true;
}

bool InputFile::CurrentSize(uint64_t* size) const {
  LARGE_INTEGER now;
  if (!GetFileSizeEx(AsHandle(m_handle), &now)) return false;
  *size = static_cast<uint64_t>(now.QuadPart);
  return true;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& name, std::string* error) {
  m_name = name;
  m_handle = kNoHandle;
  const std::wstring wide = Wide(name);
  // A device or pipe (NUL, CON, \\.\pipe\...) is written in place.
  HANDLE probe = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool exists = probe != INVALID_HANDLE_VALUE;
  const bool special = exists && GetFileType(probe) != FILE_TYPE_DISK;
  if (exists) CloseHandle(probe);
  if (special) {
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      *error = LastErrorText();
      return false;
    }
    m_handle = FromHandle(file);
    return true;
  }
  // Through a symbolic link the file it names is replaced, the link kept.
  const std::wstring final = exists ? FinalName(wide) : std::wstring();
  std::vector<wchar_t> full(32768);
  wchar_t* base = nullptr;
  const DWORD n = GetFullPathNameW(final.empty() ? wide.c_str() : final.c_str(),
                                   static_cast<DWORD>(full.size()), full.data(), &base);
  if (n == 0 || n >= full.size() || base == nullptr) {
    *error = n == 0 ? LastErrorText() : "not a file name";
    return false;
  }
  m_target = Utf8(full.data(), n);
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (exists) {
    const DWORD old = GetFileAttributesW(full.data());
    if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *error = "is a directory";
      return false;
    }
    // Windows refuses to replace a read-only file; so does this program,
    // under Wine as well.
    if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) != 0) {
      *error = "the file is read-only";
      return false;
    }
    if (old != INVALID_FILE_ATTRIBUTES && (old & kKeptAttributes) != 0) {
      attributes = old & kKeptAttributes;
    }
  }
  // A name of its own in OUT's folder, made by this process and no other,
  // after OUT's (cut to stay within 255 characters).
  const std::wstring stem =
      std::wstring(full.data(), static_cast<std::size_t>(base - full.data())) + L"." +
      CutName(base, 200) + L".tervane-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  static const bool handlerSet = SetConsoleCtrlHandler(&DeleteTemporaryOnExit, TRUE) != 0;
  (void)handlerSet;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring temporary;
  for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    temporary = stem + std::to_wstring(GetTickCount() + attempt);
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                       attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot create a temporary file beside it: " + LastErrorText();
    return false;
  }
  m_temporary = Utf8(temporary.data(), temporary.size());
  m_replaces = exists;
  m_handle = FromHandle(file);
  g_temporaryToDelete = file;
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size, std::string* error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  constexpr std::size_t kMaxWrite = 1u << 30;
  while (size > 0) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(size < kMaxWrite ? size : kMaxWrite);
    if (!WriteFile(AsHandle(m_handle), bytes, want, &n, nullptr) || n == 0) {
      *error = LastErrorText();
      return false;
    }
    bytes += n;
    size -= n;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  HANDLE file = AsHandle(m_handle);
  m_handle = kNoHandle;
  g_temporaryToDelete = nullptr;
  if (m_temporary.empty()) {
    CloseHandle(file);
    return true;
  }
  const std::wstring target = Wide(m_target);
  // Replacing an existing file: its new bytes reach the disk before the
  // name moves to them, so a crash leaves the old file or the new one.
  const bool flushed = !m_replaces || FlushFileBuffers(file);
  const DWORD flushError = GetLastError();
  CloseHandle(file);
  if (!flushed) {
    *error = WindowsErrorText(flushError);
    return false;
  }
  if (!MoveFileExW(Wide(m_temporary).c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = LastErrorText();
    return false;
  }
  m_temporary.clear();
  return true;
}

void OutputFile::Discard() {
  g_temporaryToDelete = nullptr;
  if (m_handle != kNoHandle) CloseHandle(AsHandle(m_handle));
  m_handle = kNoHandle;
  if (!m_temporary.empty()) DeleteFileW(Wide(m_temporary).c_str());
  m_temporary.clear();
}

std::string SystemErrorText() { return std::strerror(errno); }

}  // namespace tervane::cli
