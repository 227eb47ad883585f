// SPDX-License-Identifier: Apache-2.0
// Where encrypt and decrypt write, piece by piece: standard output ("-"),
// written as the pieces come, or a file (OutputFile) that is replaced whole
// only at Commit, and left exactly as it was on any failure.
#pragma once

#include <cstddef>
#include <string>

#include "host_platform.h"

namespace tervane::cli {

class Output {
 public:
  bool Open(const std::string& name, std::string* error);
  bool Write(const void* data, std::size_t size, std::string* error);
  // Everything written: a file takes OUT's place now.
  bool Commit(std::string* error);

 private:
  bool m_standard = false;
  OutputFile m_file;
};

}  // namespace tervane::cli
