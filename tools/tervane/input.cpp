#include "input.h"

#include <cstring>
#include <new>

namespace tervane::cli {

InputBytes::~InputBytes() { UnmapFile(&m_view); }

InputBytes::Outcome InputBytes::Open(const std::string& name, uint64_t limit, std::string* error) {
  if (name == "-") return ReadStream(stdin, limit, error);
  switch (MapFile(name, limit, &m_view, error)) {
    case MapResult::kMapped:
      m_size = m_view.size;
      return Outcome::kOk;
    case MapResult::kTooLarge:
      m_size = m_view.size;
      m_view = FileView{};
      return Outcome::kTooLarge;
    case MapResult::kFailed:
      return Outcome::kFailed;
    case MapResult::kEmpty:  // may still hold bytes: files of /proc show size 0
    case MapResult::kNotMappable:
      break;  // read like a pipe
  }
  std::FILE* stream = std::fopen(name.c_str(), "rb");
  if (stream == nullptr) {
    *error = SystemErrorText();
    return Outcome::kFailed;
  }
  const Outcome outcome = ReadStream(stream, limit, error);
  std::fclose(stream);
  return outcome;
}

InputBytes::Outcome InputBytes::ReadStream(std::FILE* stream, uint64_t limit, std::string* error) {
  constexpr std::size_t kChunk = 1 << 16;
  try {
    for (;;) {
      const std::size_t used = m_read.size();
      m_read.resize(used + kChunk);
      const std::size_t got = std::fread(m_read.data() + used, 1, kChunk, stream);
      m_read.resize(used + got);
      if (m_read.size() > limit) {
        m_size = 0;
        m_sizeKnown = false;
        m_read.clear();
        m_read.shrink_to_fit();
        return Outcome::kTooLarge;
      }
      if (got < kChunk) break;
    }
  } catch (const std::bad_alloc&) {
    *error = "out of memory after " + std::to_string(m_read.size()) + " bytes";
    m_read.clear();
    m_read.shrink_to_fit();
    return Outcome::kFailed;
  }
  if (std::ferror(stream)) {
    *error = SystemErrorText();
    return Outcome::kFailed;
  }
  m_size = m_read.size();
  return m_size == 0 ? Outcome::kEmpty : Outcome::kOk;
}

const unsigned char* InputBytes::data() const {
  return m_view.data != nullptr ? m_view.data : m_read.data();
}

std::vector<unsigned char> InputBytes::TakeBytes(std::size_t spare) {
  std::vector<unsigned char> bytes;
  if (m_view.data != nullptr) {
    bytes.resize(static_cast<std::size_t>(m_size) + spare);
    std::memcpy(bytes.data(), m_view.data, static_cast<std::size_t>(m_size));
    UnmapFile(&m_view);
  } else {
    bytes.swap(m_read);
    bytes.resize(bytes.size() + spare);
  }
  m_size = 0;
  return bytes;
}

std::string DisplayName(const std::string& name) { return name == "-" ? "standard input" : name; }

}  // namespace tervane::cli
