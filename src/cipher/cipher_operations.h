// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

// The operations behind the encrypt and decrypt exports.
int encrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords, unsigned char* iv,
            const char* key, uint32_t length);
int decrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords, const unsigned char* iv,
            const char* key, uint32_t length);

// Steps the one-shot and the incremental cipher calls share.
bool IsRijndaelSize(uint32_t words);
// Block size, key size and key text length, in that order: 0 or the status
// that refuses them.
uint32_t CheckSizesAndKey(uint32_t blockWords, uint32_t keyWords, const char* key);
// blockWords fresh random words into iv, each least significant byte first;
// false (and iv zeroed) when the source failed.
bool DrawVector(unsigned char* iv, uint32_t blockWords);
bool Overlap(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes);

// Copies count bytes of the caller's memory (key bytes, a vector) into the
// call's own, by the library's own code. A page the library may not touch (a
// Windows guard page) ends the call as the touch would have, but leaves the
// guard in place.
void CopyIn(uint8_t* to, const void* from, std::size_t count);

}  // namespace tervane
