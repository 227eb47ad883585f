#include "output.h"

#include <cstdio>

#include "host_platform.h"

namespace tervane::cli {

namespace {

bool WritePieces(std::FILE* stream, const OutputPiece* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces[i].size > 0 &&
        std::fwrite(pieces[i].data, 1, pieces[i].size, stream) != pieces[i].size) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool WriteOutput(const std::string& name, const OutputPiece* pieces, std::size_t count,
                 std::string* error) {
  if (name == "-") {
    if (!WritePieces(stdout, pieces, count) || std::fflush(stdout) != 0) {
      *error = SystemErrorText();
      return false;
    }
    return true;
  }
  std::FILE* stream = std::fopen(name.c_str(), "wb");
  if (stream == nullptr) {
    *error = SystemErrorText();
    return false;
  }
  const bool written = WritePieces(stream, pieces, count);
  if (!written) *error = SystemErrorText();
  const bool closed = std::fclose(stream) == 0;
  if (written && !closed) *error = SystemErrorText();
  if (!written || !closed) {
    std::remove(name.c_str());
    return false;
  }
  return true;
}

}  // namespace tervane::cli
