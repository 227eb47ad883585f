// What the command-line host needs from the operating system: loading the
// library at run time, reading the status it leaves, mapping files and
// binary standard streams. posix/ and win32/ implement it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tervane::cli {

// The loaded library; null when loading failed (error then says why).
void* OpenLibrary(const std::string& path, std::string* error);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

// The calling thread's status as the library leaves it: GetLastError and
// SetLastError on Windows, the library's own pair elsewhere. Bind resolves
// what is needed from the loaded library; false when it is missing.
bool BindStatus(void* library);
uint32_t ReadStatus();
void WriteStatus(uint32_t status);

// Directory of the running program, with a trailing separator; empty when
// it cannot be found.
std::string ProgramDirectory();

// A regular file mapped read-only into memory.
struct FileView {
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  void* token = nullptr;  // what Unmap needs
};

enum class MapResult {
  kMapped,       // view holds the file
  kEmpty,        // a regular file that shows 0 bytes; nothing mapped
  kTooLarge,     // larger than limit; view.size holds the size, nothing mapped
  kNotMappable,  // not a regular file (pipe, terminal, device): read it instead
  kFailed,       // error says why
};
MapResult MapFile(const std::string& path, uint64_t limit, FileView* view, std::string* error);
void UnmapFile(FileView* view);

// Standard input and output carry bytes, not text, on every platform.
void UseBinaryStreams();

// Text of the last operating-system error (errno or GetLastError).
std::string SystemErrorText();

}  // namespace tervane::cli
