// SPDX-License-Identifier: Apache-2.0
#include "output.h"

#include <cstdio>

#include "host_platform.h"
#include "messages.h"

namespace tervane::cli {

bool WriteOutput(const std::string& name, const OutputPiece* pieces, std::size_t count,
                 std::string* error) {
  if (name == "-") {
    // The caller reports a failure here; closing standard output must not
    // report it again.
    for (std::size_t i = 0; i < count; ++i) {
      if (pieces[i].size > 0 &&
          std::fwrite(pieces[i].data, 1, pieces[i].size, stdout) != pieces[i].size) {
        *error = SystemErrorText();
        OutputFailureReported();
        return false;
      }
    }
    if (std::fflush(stdout) != 0) {
      *error = SystemErrorText();
      OutputFailureReported();
      return false;
    }
    return true;
  }
  OutputFile file;
  if (!file.Open(name, error)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!file.Write(pieces[i].data, pieces[i].size, error)) return false;
  }
  return file.Commit(error);
}

}  // namespace tervane::cli
