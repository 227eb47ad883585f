// SPDX-License-Identifier: Apache-2.0
// SHA-1 (FIPS 180-1) with the RFC 3174 reference implementation's context,
// calls and status numbers.
#pragma once

#include <cstdint>

namespace tervane {

// Results of SHA1Reset, SHA1Input and SHA1Result.
enum : int {
  shaSuccess = 0,
  // A null context, message or digest pointer. Also what SHA1Input records
  // in corrupted when the bit length passes 2^64 - 1.
  shaNull = 1,
  shaLengthOverflow = 1,
  // SHA1Input on a context whose digest is already finished.
  shaStateError = 3,
};

struct SHA1Context {
  uint32_t intermediateHash[5];  // H0..H4
  uint32_t lengthLow;            // message length in bits, low word
  uint32_t lengthHigh;           // and high word
  uint32_t blockIndex;           // bytes held in messageBlock
  uint8_t messageBlock[64];
  int32_t computed;   // 1 once SHA1Result has finished the digest
  int32_t corrupted;  // nonzero: the status every later call returns
};

constexpr uint32_t kSha1DigestSize = 20;

int SHA1Reset(SHA1Context* context);
int SHA1Input(SHA1Context* context, const uint8_t* message, uint32_t length);
int SHA1Result(SHA1Context* context, uint8_t digest[kSha1DigestSize]);

}  // namespace tervane
