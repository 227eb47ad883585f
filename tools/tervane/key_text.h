// SPDX-License-Identifier: Apache-2.0
// The key as the library takes it: a text whose first 4 * keyWords bytes
// are the key, in a zero-filled buffer so that those bytes are always
// readable. Read from a file or from the environment, never from the
// command line; wiped when done.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tervane::cli {

class KeyText {
 public:
  KeyText() = default;
  ~KeyText();
  KeyText(const KeyText&) = delete;
  KeyText& operator=(const KeyText&) = delete;

  // The file's bytes with one trailing newline ("\n" or "\r\n") removed;
  // "-" is standard input.
  bool ReadFile(const std::string& name, std::string* error);
  // The variable's value as it is; on Windows its UTF-16 text as UTF-8,
  // the bytes a UTF-8 key file of the same text holds.
  bool ReadEnvironment(const char* variable, std::string* error);

  const char* text() const { return m_buffer.data(); }
  std::size_t length() const { return m_length; }

 private:
  bool Take(const std::string& bytes, const std::string& source, std::string* error);

  std::vector<char> m_buffer;
  std::size_t m_length = 0;
};

// Zeroes memory in a way the compiler keeps.
void Wipe(void* data, std::size_t size);

}  // namespace tervane::cli
