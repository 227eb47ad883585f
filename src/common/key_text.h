// SPDX-License-Identifier: Apache-2.0
// The key text's length test: the text is copied into the call's own memory
// by the library's own code (so that a fault while reading it is always the
// library's to contain), and its characters are counted on the copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

// How the platform's current multibyte encoding groups bytes into
// characters, as far as the counting below needs to know.
struct TextEncoding {
  enum Kind : uint8_t {
    kSingleByte,  // every byte before the NUL is a character
    kUtf8,        // UTF-8, a byte that starts no valid character counting as one
    kDoubleByte,  // a lead byte and the byte after it are one character
    kOther,       // any other: counted by the platform, not in constant time
  };
  Kind kind = kSingleByte;
  // kDoubleByte: inclusive ranges of lead-byte values (at most six).
  uint8_t leadRanges[12] = {};
  int rangeCount = 0;
};

constexpr std::size_t kMaxKeyCharacters = 32;
// Enough room for 33 characters of any encoding a locale can have (six bytes
// at most each): a copy that fills up is too long whatever its encoding.
constexpr std::size_t kKeyTextCopyBytes = 33 * 6 + 2;

struct KeyTextCopy {
  uint8_t bytes[kKeyTextCopyBytes];
  std::size_t length;  // bytes before the NUL, or before reading stopped
};

// Whether the NUL-terminated text at key has more than kMaxKeyCharacters
// characters. Reads the text one byte at a time and stops at its NUL, or once
// the count passes the limit: nothing beyond the character that passes it is
// read. The only branches that depend on the text are that stop and the
// final comparison, which reveal its length and nothing else (kOther
// excepted). copy receives what was read and is for the caller to wipe.
bool KeyTextTooLong(const char* key, const TextEncoding& encoding, KeyTextCopy* copy);

}  // namespace tervane
