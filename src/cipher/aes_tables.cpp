// Construction of the engine and its lookup tables, and the GF(2^8)
// arithmetic the decryption tables and round keys are built with.
#include "cipher/aes.h"
#include "common/bytes.h"

namespace tervane {

namespace {

// Multiplication by x (that is, 2) modulo x^8 + x^4 + x^3 + x + 1.
uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0)); }

uint8_t rotl8(uint8_t a, unsigned n) { return static_cast<uint8_t>((a << n) | (a >> (8 - n))); }

uint8_t ByteOf(uint32_t word, unsigned k) { return static_cast<uint8_t>(word >> (8 * k)); }

}  // namespace

CAES::CAES() : m_abInvMixCoef{0x0B, 0x0D, 0x09, 0x0E} {
  BuildTables();
  WipeKeyState();
}

void CAES::BuildTables() {
  // Powers of the generator 3 and their logarithms.
  m_abLog[0] = 0;
  m_abLog[1] = 0;
  m_abPow[0] = 1;
  m_abPow[1] = 3;
  m_abLog[3] = 1;
  for (int i = 2; i < 256; ++i) {
    m_abPow[i] = static_cast<uint8_t>(m_abPow[i - 1] ^ xtime(m_abPow[i - 1]));
    m_abLog[m_abPow[i]] = static_cast<uint8_t>(i);
  }

  // SubBytes: the multiplicative inverse followed by the affine transform.
  m_abSBox[0] = 0x63;
  m_abInvSBox[0x63] = 0;
  for (int i = 1; i < 256; ++i) {
    const uint8_t y = m_abPow[255 - m_abLog[i]];
    const uint8_t s =
        static_cast<uint8_t>(y ^ rotl8(y, 1) ^ rotl8(y, 2) ^ rotl8(y, 3) ^ rotl8(y, 4) ^ 0x63);
    m_abSBox[i] = s;
    m_abInvSBox[s] = static_cast<uint8_t>(i);
  }

  // Key-expansion round constants x^0, x^1, ... in the low byte.
  m_adwRoundConst[0] = 0x01;
  for (int i = 1; i < 30; ++i) {
    m_adwRoundConst[i] = xtime(static_cast<uint8_t>(m_adwRoundConst[i - 1]));
  }

  // Round tables: one byte's contribution to its output column, taken from
  // the first column of the MixColumns / InvMixColumns matrix.
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = m_abSBox[i];
    const uint8_t s2 = xtime(s);
    const uint8_t s3 = static_cast<uint8_t>(s2 ^ s);
    m_adwEncTable[i] = uint32_t(s3) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | s2;

    const uint8_t t = m_abInvSBox[i];
    m_adwDecTable[i] = uint32_t(GfMul(m_abInvMixCoef[0], t)) << 24 |
                       uint32_t(GfMul(m_abInvMixCoef[1], t)) << 16 |
                       uint32_t(GfMul(m_abInvMixCoef[2], t)) << 8 | GfMul(m_abInvMixCoef[3], t);
  }
}

uint8_t CAES::GfMul(uint8_t a, uint8_t b) const {
  if (a == 0 || b == 0) return 0;
  return m_abPow[(m_abLog[a] + m_abLog[b]) % 255];
}

uint8_t CAES::GfDot(uint32_t x, uint32_t m) const {
  uint8_t sum = 0;
  for (unsigned k = 0; k < 4; ++k) sum ^= GfMul(ByteOf(x, k), ByteOf(m, k));
  return sum;
}

// InvMixColumns of one column word: each output row is the dot product of
// the column with the coefficient row, rotated one place per row.
uint32_t CAES::InvMixWord(uint32_t w) const {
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
