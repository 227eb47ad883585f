// SPDX-License-Identifier: Apache-2.0
#include "container.h"

namespace tervane::cli {

// Worked example with block 16: length 5 gives 11, and length 32 gives 16, because a whole
// multiple still gets a full block, so the last byte is always padding.
std::size_t PaddingLength(uint64_t length, std::size_t block) {
  return block - static_cast<std::size_t>(length % block);
}

void WritePadding(unsigned char* padding, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) padding[i] = static_cast<unsigned char>(count);
}

bool StripPadding(const unsigned char* data, std::size_t length, std::size_t block,
                  std::size_t* plaintextLength) {
  // The last byte gives the padding count; zero or more than a block cannot have come from
  // WritePadding.
  const std::size_t count = data[length - 1];
  if (count == 0 || count > block) return false;
  for (std::size_t i = length - count; i < length; ++i) {
    if (data[i] != count) return false;
  }
  *plaintextLength = length - count;
  return true;
}

}  // namespace tervane::cli
