// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace tervane {

// The operations behind the encrypt and decrypt exports.
int encrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords, unsigned char* iv,
            const char* key, uint32_t length);
int decrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords, const unsigned char* iv,
            const char* key, uint32_t length);

}  // namespace tervane
