// SPDX-License-Identifier: Apache-2.0
// The engine's lookup tables and the GF(2^8) arithmetic the decryption
// tables and round keys are built with. The tables are computed by the
// compiler: they are read-only data shared by every call, so no call builds
// them, and nothing a host interrupts can leave them half-built.
#include "cipher/aes.h"
#include "common/bytes.h"

namespace tervane {

namespace {

// Multiplication by x (that is, 2) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t xtime(uint8_t a) {
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0));
}

constexpr uint8_t rotl8(uint8_t a, unsigned n) {
  return static_cast<uint8_t>((a << n) | (a >> (8 - n)));
}

uint8_t ByteOf(uint32_t word, unsigned k) { return static_cast<uint8_t>(word >> (8 * k)); }

struct RijndaelTables {
  uint8_t invMixCoef[4]{0x0B, 0x0D, 0x09, 0x0E};
  uint8_t sBox[256]{};
  uint8_t invSBox[256]{};
  uint8_t pow[256]{};
  uint8_t log[256]{};
  uint32_t encTable[256]{};
  uint32_t decTable[256]{};
  uint32_t roundConst[30]{};

  constexpr uint8_t GfMul(uint8_t a, uint8_t b) const {
    if (a == 0 || b == 0) return 0;
    return pow[(log[a] + log[b]) % 255];
  }

  constexpr RijndaelTables() {
    // Powers of the generator 3 and their logarithms.
    pow[0] = 1;
    pow[1] = 3;
    log[3] = 1;
    for (int i = 2; i < 256; ++i) {
      pow[i] = static_cast<uint8_t>(pow[i - 1] ^ xtime(pow[i - 1]));
      log[pow[i]] = static_cast<uint8_t>(i);
    }

    // SubBytes: the multiplicative inverse followed by the affine transform.
    sBox[0] = 0x63;
    invSBox[0x63] = 0;
    for (int i = 1; i < 256; ++i) {
      const uint8_t y = pow[255 - log[i]];
      const uint8_t s =
          static_cast<uint8_t>(y ^ rotl8(y, 1) ^ rotl8(y, 2) ^ rotl8(y, 3) ^ rotl8(y, 4) ^ 0x63);
      sBox[i] = s;
      invSBox[s] = static_cast<uint8_t>(i);
    }

    // Key-expansion round constants x^0, x^1, ... in the low byte.
    roundConst[0] = 0x01;
    for (int i = 1; i < 30; ++i) roundConst[i] = xtime(static_cast<uint8_t>(roundConst[i - 1]));

    // Round tables: one byte's contribution to its output column, taken
    // from the first column of the MixColumns / InvMixColumns matrix.
    for (int i = 0; i < 256; ++i) {
      const uint8_t s = sBox[i];
      const uint8_t s2 = xtime(s);
      const uint8_t s3 = static_cast<uint8_t>(s2 ^ s);
      encTable[i] = uint32_t(s3) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | s2;

      const uint8_t t = invSBox[i];
      decTable[i] = uint32_t(GfMul(invMixCoef[0], t)) << 24 |
                    uint32_t(GfMul(invMixCoef[1], t)) << 16 |
                    uint32_t(GfMul(invMixCoef[2], t)) << 8 | GfMul(invMixCoef[3], t);
    }
  }
};

constexpr RijndaelTables kTables{};

}  // namespace

const uint8_t (&CAES::m_abInvMixCoef)[4] = kTables.invMixCoef;
const uint8_t (&CAES::m_abSBox)[256] = kTables.sBox;
const uint8_t (&CAES::m_abInvSBox)[256] = kTables.invSBox;
const uint8_t (&CAES::m_abPow)[256] = kTables.pow;
const uint8_t (&CAES::m_abLog)[256] = kTables.log;
const uint32_t (&CAES::m_adwEncTable)[256] = kTables.encTable;
const uint32_t (&CAES::m_adwDecTable)[256] = kTables.decTable;
const uint32_t (&CAES::m_adwRoundConst)[30] = kTables.roundConst;

uint8_t CAES::GfMul(uint8_t a, uint8_t b) { return kTables.GfMul(a, b); }

uint8_t CAES::GfDot(uint32_t x, uint32_t m) {
  uint8_t sum = 0;
  for (unsigned k = 0; k < 4; ++k) sum ^= GfMul(ByteOf(x, k), ByteOf(m, k));
  return sum;
}

// InvMixColumns of one column word: each output row is the dot product of
// the column with the coefficient row, rotated one place per row.
uint32_t CAES::InvMixWord(uint32_t w) {
  uint32_t m = load_le32(m_abInvMixCoef);
  uint32_t result = uint32_t(GfDot(w, m)) << 24;
  m = rotl32(m, 24);
  result |= uint32_t(GfDot(w, m)) << 16;
  m = rotl32(m, 24);
  result |= uint32_t(GfDot(w, m)) << 8;
  m = rotl32(m, 24);
  result |= GfDot(w, m);
  return result;
}

}  // namespace tervane
