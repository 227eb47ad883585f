// SPDX-License-Identifier: Apache-2.0
// Rijndael with 192- and 256-bit blocks in CBC mode on AES instructions.
// Two versions: SSE (pshufb and blends beside AES-NI; 16-byte lanes) and
// AVX-512 VBMI (vpermb beside 256-bit VAES). The caller chooses by CPU.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

// nb is 6 or 8 and nr its round count (12 or 14); roundKeys holds nb words
// per round for nr + 1 rounds, laid out as CAES::m_adwEncKey (encryption)
// or CAES::m_adwDecKey (decryption: the equivalent inverse cipher's keys,
// which are what AESDEC takes). CBC over blocks blocks of 4 * nb bytes at
// data, in place, chained from 4 * nb bytes at vector. Any alignment.
// Leaves no key or chain value in vector registers or on the stack.
void RijndaelWideEncryptCbcSse(int nb, int nr, const uint32_t* roundKeys, const uint8_t* vector,
                               uint8_t* data, std::size_t blocks);
void RijndaelWideDecryptCbcSse(int nb, int nr, const uint32_t* roundKeys, const uint8_t* vector,
                               uint8_t* data, std::size_t blocks);
void RijndaelWideEncryptCbcVbmi(int nb, int nr, const uint32_t* roundKeys, const uint8_t* vector,
                                uint8_t* data, std::size_t blocks);
void RijndaelWideDecryptCbcVbmi(int nb, int nr, const uint32_t* roundKeys, const uint8_t* vector,
                                uint8_t* data, std::size_t blocks);

}  // namespace tervane
