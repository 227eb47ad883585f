#include "output.h"

#include <cstdio>

#include "host_platform.h"

namespace tervane::cli {

bool WriteOutput(const std::string& name, const OutputPiece* pieces, std::size_t count,
                 std::string* error) {
  if (name == "-") {
    for (std::size_t i = 0; i < count; ++i) {
      if (pieces[i].size > 0 &&
          std::fwrite(pieces[i].data, 1, pieces[i].size, stdout) != pieces[i].size) {
        *error = SystemErrorText();
        return false;
      }
    }
    if (std::fflush(stdout) != 0) {
      *error = SystemErrorText();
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
