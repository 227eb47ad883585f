// SPDX-License-Identifier: Apache-2.0
#include "host_platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "tervane.h"

namespace tervane::cli {

namespace {
using StatusGetter = uint32_t(TERVANE_CALL*)(void);
using StatusSetter = void(TERVANE_CALL*)(uint32_t);
StatusGetter g_getStatus = nullptr;
StatusSetter g_setStatus = nullptr;

// The temporary file that a signal ending the program must take along: it
// may hold plaintext. Read by the handler, so set and cleared only while
// the signals are blocked.
const char* volatile g_temporaryToRemove = nullptr;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveTemporaryAndEnd(int signal) {
  if (const char* path = g_temporaryToRemove) unlink(path);
  // SA_RESETHAND put the default action back and SA_NODEFER leaves the signal
  // unblocked: raised again, it ends the program as it would have, with the
  // exit status that tells it (130, 143, 129 in a shell).
  raise(signal);
}

// Installed once, for the signals the caller has not chosen to ignore.
void InstallEndingHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : kEndingSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &RemoveTemporaryAndEnd;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

// Blocks the ending signals for as long as it lives, so that a temporary
// file and the handler's knowledge of it come and go together.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &m_previous);
  }
  ~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t m_previous;
};

// At most count bytes of a UTF-8 name, never ending inside a character.
std::string CutName(const std::string& name, std::size_t count) {
  if (name.size() <= count) return name;
  while (count > 0 && (static_cast<unsigned char>(name[count]) & 0xC0) == 0x80) --count;
  return name.substr(0, count);
}

// The mode a file created now gets: 0666 less the umask.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}
}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

EnvironmentValue ReadEnvironment(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return EnvironmentValue::kUnset;
  value->assign(text);
  return EnvironmentValue::kSet;
}

bool HasEnvironment(const char* name) { return std::getenv(name) != nullptr; }

void PrepareProcess() { std::signal(SIGXFSZ, SIG_IGN); }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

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

std::FILE* OpenStream(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

void UnmapFile(FileView* view) {
  if (view->token != nullptr) munmap(view->token, static_cast<std::size_t>(view->size));
  *view = FileView{};
}

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (m_owned) close(static_cast<int>(m_handle));
  m_owned = false;
  m_handle = -1;
}

bool InputFile::Open(const std::string& name, std::string* error) {
  if (name == "-") {
    m_handle = STDIN_FILENO;
    return true;
  }
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    m_missing = errno == ENOENT;
    *error = SystemErrorText();
    return false;
  }
  m_handle = fd;
  m_owned = true;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *error = SystemErrorText();
    return false;
  }
  m_regular = S_ISREG(info.st_mode);
  m_size = m_regular ? static_cast<uint64_t>(info.st_size) : 0;
  // Read from start to end once: a larger read-ahead.
  if (m_regular) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

bool InputFile::Read(void* buffer, std::size_t size, std::size_t* got, std::string* error) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(m_handle), buffer, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) {
      *error = SystemErrorText();
      return false;
    }
  }
}

bool InputFile::Map(FileView* view, std::string* error) {
  void* data = mmap(nullptr, static_cast<std::size_t>(m_size), PROT_READ, MAP_PRIVATE,
                    static_cast<int>(m_handle), 0);
  if (data == MAP_FAILED) {
    *error = SystemErrorText();
    return false;
  }
  view->data = static_cast<const unsigned char*>(data);
  view->size = m_size;
  view->token = data;
  return true;
}

bool InputFile::CurrentSize(uint64_t* size) const {
  struct stat info;
  if (fstat(static_cast<int>(m_handle), &info) != 0) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& name, std::string* error) {
  m_name = name;
  struct stat info;
  const bool exists = stat(name.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    // A device or FIFO is not ours to replace: written in place.
    const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      *error = SystemErrorText();
      return false;
    }
    m_handle = fd;
    return true;
  }
  // Through a symbolic link the file it names is replaced, not the link.
  m_target = name;
  if (exists) {
    char* resolved = realpath(name.c_str(), nullptr);
    if (resolved != nullptr) {
      m_target = resolved;
      std::free(resolved);
    }
  }
  const std::size_t slash = m_target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
  // Named after OUT, cut so that the name stays within 255 bytes.
  std::string temporary = folder + "." + CutName(base, 200) + ".tervane-XXXXXX";
  InstallEndingHandlers();
  int fd = -1;
  {
    const EndingSignalsBlocked blocked;
    fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd >= 0) {
      m_temporary = temporary;
      g_temporaryToRemove = m_temporary.c_str();
    }
  }
  if (fd < 0) {
    *error = "cannot create a temporary file in " + (folder.empty() ? "." : folder) + ": " +
             SystemErrorText();
    return false;
  }
  m_handle = fd;
  m_replaces = exists;
  if (exists) {
    // Owner first: changing it may clear set-id bits that the mode then restores.
    if (fchown(fd, info.st_uid, info.st_gid) != 0) {
      // Only a privileged user can give a file away; the mode still holds.
    }
    if (fchmod(fd, info.st_mode & 07777) != 0) {
      *error = SystemErrorText();
      return false;
    }
  } else if (fchmod(fd, NewFileMode()) != 0) {
    *error = SystemErrorText();
    return false;
  }
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size, std::string* error) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = write(static_cast<int>(m_handle), bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = SystemErrorText();
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  const int fd = static_cast<int>(m_handle);
  // Replacing an existing file: its new bytes reach the disk before the
  // name moves to them, so a crash leaves the old file or the new one.
  if (m_replaces && fsync(fd) != 0) {
    *error = SystemErrorText();
    return false;
  }
  m_handle = -1;
  if (close(fd) != 0) {
    *error = SystemErrorText();
    return false;
  }
  if (m_temporary.empty()) return true;
  const EndingSignalsBlocked blocked;
  if (rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    *error = SystemErrorText();
    return false;
  }
  g_temporaryToRemove = nullptr;
  m_temporary.clear();
  return true;
}

void OutputFile::Discard() {
  if (m_handle >= 0) close(static_cast<int>(m_handle));
  m_handle = -1;
  const EndingSignalsBlocked blocked;
  if (!m_temporary.empty()) unlink(m_temporary.c_str());
  g_temporaryToRemove = nullptr;
  m_temporary.clear();
}

std::string SystemErrorText() { return std::strerror(errno); }

}  // namespace tervane::cli
