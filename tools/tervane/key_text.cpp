// SPDX-License-Identifier: Apache-2.0
#include "key_text.h"

#include <cstdio>

#include "host_platform.h"

namespace tervane::cli {

namespace {
// The library refuses texts longer than 32 characters; a key file much
// longer than that is certainly not a key, and what is read of it is
// still refused.
constexpr std::size_t kMaxKeyFile = 4096;
// The buffer always holds at least 32 bytes and the terminating NUL.
constexpr std::size_t kMinBuffer = 33;
}  // namespace

void Wipe(void* data, std::size_t size) {
  // Each store goes through a volatile pointer, so the compiler cannot drop the zeroing as dead
  // writes.
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// The whole buffer is wiped, the zero padding past the key included.
KeyText::~KeyText() { Wipe(m_buffer.data(), m_buffer.size()); }

bool KeyText::ReadFile(const std::string& name, std::string* error) {
  // Standard input is used as it is and is never closed below.
  std::FILE* stream = name == "-" ? stdin : OpenStream(name, "rb");
  if (stream == nullptr) {
    *error = "key file " + name + ": " + SystemErrorText();
    return false;
  }
  char chunk[kMaxKeyFile];
  // A single fread takes at most 4096 bytes. Anything past that is not read at all, and the first
  // 4096 bytes are used.
  const std::size_t got = std::fread(chunk, 1, sizeof chunk, stream);
  const bool failed = std::ferror(stream) != 0;
  if (stream != stdin) std::fclose(stream);
  if (failed) {
    // The stack chunk may hold key bytes, so it is wiped on both the failure path and the success
    // path.
    Wipe(chunk, sizeof chunk);
    *error = "key file " + name + ": read failed";
    return false;
  }
  std::string bytes(chunk, got);
  Wipe(chunk, sizeof chunk);
  // Only one line end is removed. "abc\r\n" becomes "abc", while "abc\n\n" keeps one "\n".
  if (!bytes.empty() && bytes.back() == '\n') {
    bytes.pop_back();
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  }
  const bool taken = Take(bytes, "key file " + name, error);
  Wipe(&bytes[0], bytes.size());
  return taken;
}

bool KeyText::ReadEnvironment(const char* variable, std::string* error) {
  std::string bytes;
  switch (cli::ReadEnvironment(variable, &bytes)) {
    case EnvironmentValue::kSet:
      break;
    case EnvironmentValue::kUnset:
      *error = std::string(variable) + " is not set";
      return false;
    case EnvironmentValue::kInvalid:
      *error = std::string(variable) +
               ": the key is not valid UTF-16 text (it holds an unpaired surrogate, or U+FFFD, "
               "which marks text an earlier conversion lost); it is refused rather than used "
               "changed";
      return false;
  }
  const bool taken = Take(bytes, variable, error);
  Wipe(&bytes[0], bytes.size());
  return taken;
}

bool KeyText::Take(const std::string& bytes, const std::string& source, std::string* error) {
  if (bytes.empty()) {
    *error = source + ": the key is empty";
    return false;
  }
  // text() is handed on as a C string, where a NUL would end the key early.
  if (bytes.find('\0') != std::string::npos) {
    *error = source + ": the key holds a NUL byte; a key is a text";
    return false;
  }
  // The old key is wiped before assign, which may free or reuse that memory.
  Wipe(m_buffer.data(), m_buffer.size());
  // The buffer holds at least 33 bytes and is zero-filled. A 5-byte key leaves bytes 5 to 32 zero;
  // a 40-byte key gets 41 bytes.
  m_buffer.assign(bytes.size() + 1 > kMinBuffer ? bytes.size() + 1 : kMinBuffer, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) m_buffer[i] = bytes[i];
  m_length = bytes.size();
  return true;
}

}  // namespace tervane::cli
