// SPDX-License-Identifier: Apache-2.0
// MD5 (RFC 1321) with the reference implementation's context and calls.
#pragma once

#include <cstdint>

namespace tervane {

struct MD5Context {
  uint32_t state[4];  // A, B, C, D
  uint32_t count[2];  // message length in bits mod 2^64, low word first
  uint8_t buffer[64];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const uint8_t* input, uint32_t inputLength);
// Writes the 16-byte digest and zeroes the whole context.
void MD5Final(uint8_t digest[16], MD5Context* context);

}  // namespace tervane
