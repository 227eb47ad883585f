// SPDX-License-Identifier: Apache-2.0
// What the command-line host needs from the operating system: its command
// line, loading the library at run time, reading the status it leaves,
// reading and mapping files, replacing output files whole and binary
// standard streams. posix/ and win32/ implement it. Names are UTF-8 on
// every platform (Windows: converted to and from its UTF-16 names).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tervane::cli {

// The program's arguments, argv[0] included, as UTF-8 (on Windows read from
// the UTF-16 command line, so names outside the ANSI code page survive).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// An environment variable's value as UTF-8. On Windows it is read from the
// process environment as UTF-16 and converted, so that text outside the
// ANSI code page survives; a value that is not valid UTF-16 (an unpaired
// surrogate) has no UTF-8 form, and one holding U+FFFD already lost text
// to a conversion: both are kInvalid. Elsewhere the bytes as they are. The caller wipes a value
// that is a secret; the copies made here are wiped.
enum class EnvironmentValue { kSet, kUnset, kInvalid };
EnvironmentValue ReadEnvironment(const char* name, std::string* value);
bool HasEnvironment(const char* name);

// Once at start: binary standard streams, and a file-size limit reported
// as a failed write (EFBIG) instead of a signal that ends the process
// halfway through writing.
void PrepareProcess();

// Whether standard error is a terminal (a console on Windows), where a
// person may watch a progress line.
bool StandardErrorIsTerminal();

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

// fopen with a UTF-8 name.
std::FILE* OpenStream(const std::string& path, const char* mode);

// A read-only view of a file's bytes.
struct FileView {
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  void* token = nullptr;  // what Unmap needs
};
void UnmapFile(FileView* view);

// An input opened exactly once ("-" is standard input), so a FIFO is never
// opened twice: a writer that starts late is still read. A regular file
// has the size it had at opening and may be mapped; anything else is read
// as a stream.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const std::string& name, std::string* error);
  // After a failed Open: the file does not exist.
  bool missing() const { return m_missing; }
  bool regular() const { return m_regular; }
  uint64_t size() const { return m_size; }
  // Up to size bytes; *got is 0 at the end.
  bool Read(void* buffer, std::size_t size, std::size_t* got, std::string* error);
  // The first size() bytes of a regular file, which must hold at least one.
  bool Map(FileView* view, std::string* error);
  // The size the file shows now, to tell one that changed under this
  // program; false when it cannot be found.
  bool CurrentSize(uint64_t* size) const;
  // Done with it: on Windows an open file could not be replaced (IN == OUT).
  void Close();

 private:
  intptr_t m_handle = -1;
  bool m_owned = false;
  bool m_missing = false;
  bool m_regular = false;
  uint64_t m_size = 0;
};

// An output file written whole or not at all. A regular file (or a name
// that does not exist yet) is written to a temporary file in its folder,
// which Commit renames over it, so until then, and whatever fails, the
// file is left exactly as it was; the new file keeps the old one's mode.
// Through a symbolic link the file it names is replaced, the link kept.
// The temporary file may hold plaintext: it is removed on every failure,
// and when SIGINT, SIGTERM or SIGHUP (on Windows Ctrl+C, Ctrl+Break or the
// console closing) ends the program before Commit. A special file (device,
// FIFO) is written in place, never removed.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // without Commit: the temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& name, std::string* error);
  bool Write(const void* data, std::size_t size, std::string* error);
  bool Commit(std::string* error);

 private:
  void Discard();

  intptr_t m_handle = -1;
  std::string m_name;       // as given
  std::string m_target;     // what the temporary file replaces
  std::string m_temporary;  // empty when written in place
  bool m_replaces = false;  // the temporary file replaces an existing one
};

// Text of the last operating-system error (errno or GetLastError).
std::string SystemErrorText();

}  // namespace tervane::cli
