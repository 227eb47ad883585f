// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace tervane {

// The operations behind tervane_cbc_encrypt_begin, _decrypt_begin, _update
// and _end: Rijndael-CBC whose key schedule and chaining value live in the
// caller's memory between calls.
int CbcEncryptBegin(void* state, uint32_t blockWords, uint32_t keyWords, unsigned char* iv,
                    const char* key);
int CbcDecryptBegin(void* state, uint32_t blockWords, uint32_t keyWords, const unsigned char* iv,
                    const char* key);
int CbcUpdate(void* state, unsigned char* data, uint32_t length);
int CbcEnd(void* state);

}  // namespace tervane
