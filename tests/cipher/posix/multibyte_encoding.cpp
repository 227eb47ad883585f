// SPDX-License-Identifier: Apache-2.0
#include "cipher/multibyte_encoding.h"

#include <clocale>

namespace tervane::test {

bool UseMultibyteEncoding(MultibyteEncoding* encoding) {
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) return false;
  // 0xFF starts no UTF-8 sequence; such a byte counts as one.
  *encoding = MultibyteEncoding{"UTF-8", "\xC3\xA9", "\xC3", "\xFF"};
  return true;
}

void UseSingleByteEncoding() { std::setlocale(LC_ALL, "C"); }

}  // namespace tervane::test
