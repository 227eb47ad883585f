// SPDX-License-Identifier: Apache-2.0
// One input of the program, "-" being standard input, opened once. A
// regular file is mapped (kView) or read into a buffer of its own (kCopy);
// anything else (standard input, a pipe, a FIFO) is read whole as a stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_platform.h"

namespace tervane::cli {

class InputBytes {
 public:
  enum class Outcome {
    kOk,        // data() holds size() bytes
    kEmpty,     // no bytes at all
    kTooLarge,  // more than the limit; size() is the size when sizeKnown()
    kFailed,    // the error text says why
  };
  enum class Access {
    kView,  // the bytes are only read: a regular file is mapped, not copied
    kCopy,  // the bytes go to a buffer of their own (TakeBytes) anyway
  };

  // The most spare bytes TakeBytes adds without moving the bytes.
  static constexpr std::size_t kMaxSpare = 32;

  InputBytes() = default;
  ~InputBytes();
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  Outcome Open(const std::string& name, uint64_t limit, Access access, std::string* error);

  const unsigned char* data() const;
  uint64_t size() const { return m_size; }
  // After kFailed: the file does not exist.
  bool missing() const { return m_file.missing(); }
  // After kFailed: the file could not be opened (rather than read).
  bool openFailed() const { return m_openFailed; }
  // False for a stream that was refused before its end was reached.
  bool sizeKnown() const { return m_sizeKnown; }

  // After a failed call on mapped bytes: whether the file no longer has
  // the size it was mapped with (a fault then came from the truncation).
  bool ChangedSinceOpened() const;

  // The bytes of an input opened with kCopy, in a buffer of their own with
  // spare bytes more room after them; the input is consumed.
  std::vector<unsigned char> TakeBytes(std::size_t spare);

 private:
  Outcome ReadRegular(std::string* error);
  Outcome ReadStream(uint64_t limit, std::string* error);

  InputFile m_file;
  FileView m_view;
  std::vector<unsigned char> m_read;
  uint64_t m_size = 0;
  bool m_sizeKnown = true;
  bool m_openFailed = false;
};

// One input read as a stream, in pieces of the caller's size, from its start
// to its end: "-" is standard input; a regular file, a pipe, a FIFO, a
// device and a file of /proc or /sys (whose shown size is not what it
// holds) are all read alike, so memory stays bounded whatever the size.
class InputStream {
 public:
  bool Open(const std::string& name, std::string* error);
  // After a failed Open: the file does not exist.
  bool missing() const { return m_file.missing(); }
  // The size a regular file shows at opening, for progress; 0 when unknown.
  uint64_t expectedSize() const { return m_file.regular() ? m_file.size() : 0; }
  uint64_t bytesRead() const { return m_read; }

  // Fills buffer with up to size bytes: fewer only at the end of the input;
  // *got is 0 once the end has been reached.
  bool Read(unsigned char* buffer, std::size_t size, std::size_t* got, std::string* error);
  // At the end of a regular file: false, with ChangedText(), when the file
  // no longer has the size it had at opening (it was cut or grew while it
  // was read). A file of /proc or /sys keeps showing the size it did.
  bool Unchanged(std::string* error) const;
  // Done with it: on Windows a file still open could not be replaced by
  // OUT's new file (IN and OUT the same).
  void Close() { m_file.Close(); }

 private:
  InputFile m_file;
  uint64_t m_read = 0;
};

// How a name appears in messages: "standard input" for "-".
std::string DisplayName(const std::string& name);

// The message for a file whose size changed while it was read.
std::string ChangedText();

}  // namespace tervane::cli
