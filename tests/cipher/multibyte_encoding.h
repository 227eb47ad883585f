// SPDX-License-Identifier: Apache-2.0
// A multibyte text encoding for the key-length tests: the UTF-8 locale on
// POSIX, the double-byte code page 932 (Shift JIS) on Windows, each being what
// the library's character count follows on its platform.
#pragma once

#include <string>

namespace tervane::test {

struct MultibyteEncoding {
  std::string name;
  std::string twoByteCharacter;  // one character in two bytes
  std::string leadByte;          // the first byte of twoByteCharacter alone
  std::string highSingleByte;    // a byte >= 0x80 that counts as one character
};

// Switches the program's text encoding to the multibyte one; false, with the
// encoding unchanged, when the platform lacks it.
bool UseMultibyteEncoding(MultibyteEncoding* encoding);

// Back to the single-byte encoding the program started with.
void UseSingleByteEncoding();

}  // namespace tervane::test
