// SPDX-License-Identifier: Apache-2.0
#include "output.h"

#include <cstdio>

#include "host_platform.h"
#include "messages.h"

namespace tervane::cli {

bool Output::Open(const std::string& name, std::string* error) {
  m_standard = name == "-";
  return m_standard || m_file.Open(name, error);
}

bool Output::Write(const void* data, std::size_t size, std::string* error) {
  if (!m_standard) return m_file.Write(data, size, error);
  if (size > 0 && std::fwrite(data, 1, size, stdout) != size) {
    // The caller reports a failure here; closing standard output must not
    // report it again.
    *error = SystemErrorText();
    OutputFailureReported();
    return false;
  }
  return true;
}

bool Output::Commit(std::string* error) {
  if (!m_standard) return m_file.Commit(error);
  if (std::fflush(stdout) != 0) {
    *error = SystemErrorText();
    OutputFailureReported();
    return false;
  }
  return true;
}

}  // namespace tervane::cli
