#include "output.h"

#include <cstdio>

namespace tervane::cli {

bool Output::Open(const std::string& name, std::string* error) {
  m_standard = name == "-";
  return m_standard || m_file.Open(name, error);
}

bool Output::Write(const void* data, std::size_t size, std::string* error) {
  if (!m_standard) return m_file.Write(data, size, error);
  if (size > 0 && std::fwrite(data, 1, size, stdout) != size) {
    *error = SystemErrorText();
    return false;
  }
  return true;
}

bool Output::Commit(std::string* error) {
  if (!m_standard) return m_file.Commit(error);
  if (std::fflush(stdout) != 0) {
    *error = SystemErrorText();
    return false;
  }
  return true;
}

}  // namespace tervane::cli
