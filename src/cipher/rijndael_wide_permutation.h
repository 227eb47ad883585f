// SPDX-License-Identifier: Apache-2.0
// Rijndael with 6- and 8-column blocks on AES instructions: the byte
// permutation that makes the instructions' own ShiftRows do the wide one.
//
// AESENC computes MixColumns(SubBytes(ShiftRows4(x))) ^ k on each 16-byte
// lane: ShiftRows4 rotates row r by r columns within the lane. The wide state
// sits in two lanes, columns 0-3 in bytes 0-15 and columns 4-7 (or 4-5) in
// bytes 16-31, byte 4c + r holding row r of column c as in the engine. SubBytes
// acts byte by byte and MixColumns column by column, so permuting the bytes by
// ShiftRows4^-1 o ShiftRowsNb before each instruction lands every byte where
// Rijndael's ShiftRows puts it (the technique of Intel's AES-NI white paper,
// S. Gueron, for 256-bit blocks). Decryption does the same with InvShiftRows.
#pragma once

#include <cstdint>

namespace tervane::wide {

// Where each of the 32 bytes entering the instruction comes from.
struct BytePermutation {
  uint8_t source[32];  // byte index in the unpermuted state
  bool used[32];       // false: lands in a column a 6-column block lacks
};

// Rijndael's row offsets C1, C2, C3 (C0 = 0) for an nb-column block.
constexpr int RowOffset(int nb, int row) {
  return row == 0 ? 0 : row == 1 ? 1 : row == 2 ? (nb < 8 ? 2 : 3) : (nb < 8 ? 3 : 4);
}

constexpr BytePermutation MakePermutation(int nb, bool inverse) {
  BytePermutation p{};
  for (int position = 0; position < 32; ++position) {
    const int lane = position / 16;
    const int laneColumn = (position % 16) / 4;
    const int row = position % 4;
    // The lane's own (Inv)ShiftRows moves this byte to column:
    const int column = 4 * lane + (inverse ? (laneColumn + row) % 4 : (laneColumn + 4 - row) % 4);
    // where the wide (Inv)ShiftRows wants the byte from column:
    const int offset = RowOffset(nb, row);
    const int from = inverse ? (column + nb - offset) % nb : (column + offset) % nb;
    p.used[position] = column < nb;
    p.source[position] = static_cast<uint8_t>(column < nb ? 4 * from + row : position);
  }
  return p;
}

}  // namespace tervane::wide
