// SPDX-License-Identifier: Apache-2.0
// Rijndael on AES instructions: the key schedule of every shape, and CBC
// over the 128-bit block. Round keys are laid out as in CAES: Nb words per
// round, Nr + 1 rounds, decryption keys for the equivalent inverse cipher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

// Needs AES-NI and SSSE3. Writes nb * (nr + 1) words to encKey and to
// decKey (none when decKey is null), nothing beyond;
// reads 4 * nk bytes of key and roundConst[0..] as the schedule needs.
void AesNiExpandKey(int nb, int nk, int nr, const uint8_t* key, const uint32_t* roundConst,
                    uint32_t* encKey, uint32_t* decKey);

// CBC over whole 16-byte blocks in place, from a 16-byte vector; nr is 10,
// 12 or 14. Encryption takes one block at a time (each needs the one before).
void AesNiEncryptCbc(int nr, const uint32_t* encKey, const uint8_t* vector, uint8_t* data,
                     std::size_t blocks);
// Eight blocks in flight.
void AesNiDecryptCbc(int nr, const uint32_t* decKey, const uint8_t* vector, uint8_t* data,
                     std::size_t blocks);
// VAES: two blocks per instruction in 256-bit registers, four in 512-bit ones.
void Vaes256DecryptCbc(int nr, const uint32_t* decKey, const uint8_t* vector, uint8_t* data,
                       std::size_t blocks);
void Vaes512DecryptCbc(int nr, const uint32_t* decKey, const uint8_t* vector, uint8_t* data,
                       std::size_t blocks);

// Whether 256- and 512-bit VAES give what AES-NI gives in every lane (an
// emulator may not). Call only where the processor reports the feature;
// checked on the first call.
bool Vaes256Agrees();
bool Vaes512Agrees();

}  // namespace tervane
