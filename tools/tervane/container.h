// SPDX-License-Identifier: Apache-2.0
// The file format of tervane encrypt: the vector that the library drew, then
// the ciphertext of the input padded to whole blocks. Each padding byte holds
// the number of padding bytes (1 to one whole block), so inputs of any length,
// 0 included, round-trip. There is no header and no integrity tag.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane::cli {

// Bytes of padding after length bytes of plaintext: 1 to block.
std::size_t PaddingLength(uint64_t length, std::size_t block);

// Writes the padding for count bytes at padding.
void WritePadding(unsigned char* padding, std::size_t count);

// The plaintext length that the padding at the end of the length bytes of
// data leaves; false when the padding does not check out. length is a
// nonzero multiple of block.
bool StripPadding(const unsigned char* data, std::size_t length, std::size_t block,
                  std::size_t* plaintextLength);

}  // namespace tervane::cli
