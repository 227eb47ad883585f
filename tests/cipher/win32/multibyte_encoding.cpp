// SPDX-License-Identifier: Apache-2.0
#include "cipher/multibyte_encoding.h"

#include <mbctype.h>

namespace tervane::test {

namespace {
const int g_startCodePage = _getmbcp();
}

bool UseMultibyteEncoding(MultibyteEncoding* encoding) {
  if (_setmbcp(932) != 0) return false;
  // Hiragana A is 82 A0; half-width katakana A (B1) is a character of one byte.
  *encoding = MultibyteEncoding{"code page 932", "\x82\xA0", "\x82", "\xB1"};
  return true;
}

void UseSingleByteEncoding() { _setmbcp(g_startCodePage); }

}  // namespace tervane::test
