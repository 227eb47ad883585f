// SPDX-License-Identifier: Apache-2.0
// Writing the result of encrypt or decrypt, "-" being standard output.
#pragma once

#include <cstddef>
#include <string>

namespace tervane::cli {

struct OutputPiece {
  const unsigned char* data;
  std::size_t size;
};

// Writes the pieces in order, only once the work has succeeded. A file
// is replaced whole or left exactly as it was (see OutputFile); IN and OUT
// may be the same file. False with the error text when writing failed.
bool WriteOutput(const std::string& name, const OutputPiece* pieces, std::size_t count,
                 std::string* error);

}  // namespace tervane::cli
