// One input of the program, "-" being standard input: a regular file is
// mapped, anything else (standard input, a pipe) is read whole.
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

  InputBytes() = default;
  ~InputBytes();
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  Outcome Open(const std::string& name, uint64_t limit, std::string* error);

  const unsigned char* data() const;
  uint64_t size() const { return m_size; }
  // False for a stream that was refused before its end was reached.
  bool sizeKnown() const { return m_sizeKnown; }

  // The bytes in a buffer of their own with spare bytes more room after
  // them; the input is consumed.
  std::vector<unsigned char> TakeBytes(std::size_t spare);

 private:
  Outcome ReadStream(std::FILE* stream, uint64_t limit, std::string* error);

  FileView m_view;
  std::vector<unsigned char> m_read;
  uint64_t m_size = 0;
  bool m_sizeKnown = true;
};

// How a name appears in messages: "standard input" for "-".
std::string DisplayName(const std::string& name);

}  // namespace tervane::cli
