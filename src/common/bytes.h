// SPDX-License-Identifier: Apache-2.0
// Byte-order helpers: the digests and the cipher read and write their words
// through these rather than through casts, so alignment and host byte order
// never matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tervane {

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The 64-bit words through one byte swap (on a little-endian host):
// assembled from bytes, GCC builds some of them in pieces and reads them
// back through memory.
inline uint64_t FromBigEndian64(uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(v);
#else
  return v;
#endif
}

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return FromBigEndian64(v);
}

inline void store_be64(uint8_t* p, uint64_t v) {
  v = FromBigEndian64(v);
  std::memcpy(p, &v, sizeof v);
}

// Covers count < 128 bytes with at most two overlapping pieces of one
// power-of-two size (three single bytes below four): part(offset, size) for
// each. Inline, with each size a constant, every piece is a few plain loads
// or stores; a memset or memcpy of variable length becomes rep stos or rep
// movs, whose start-up costs more than that for runs this short.
template <typename Part>
inline __attribute__((always_inline)) void InShortPieces(std::size_t count, Part&& part) {
  if (count >= 64) {
    part(0, 64);
    part(count - 64, 64);
  } else if (count >= 32) {
    part(0, 32);
    part(count - 32, 32);
  } else if (count >= 16) {
    part(0, 16);
    part(count - 16, 16);
  } else if (count >= 8) {
    part(0, 8);
    part(count - 8, 8);
  } else if (count >= 4) {
    part(0, 4);
    part(count - 4, 4);
  } else if (count > 0) {
    part(0, 1);
    part(count / 2, 1);
    part(count - 1, 1);
  }
}

// Zeroes count < 128 bytes at p.
inline void ZeroShort(uint8_t* p, std::size_t count) {
  InShortPieces(
      count, [p](std::size_t at, std::size_t size)
                 __attribute__((always_inline)) { std::memset(p + at, 0, size); });
}

// Copies count < 128 bytes between buffers that do not overlap.
inline void CopyShort(uint8_t* to, const uint8_t* from, std::size_t count) {
  InShortPieces(
      count, [ to, from ](std::size_t at, std::size_t size)
                 __attribute__((always_inline)) { std::memcpy(to + at, from + at, size); });
}

inline uint32_t rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline uint32_t rotr32(uint32_t x, unsigned n) { return (x >> n) | (x << ((32 - n) & 31)); }
inline uint64_t rotr64(uint64_t x, unsigned n) { return (x >> n) | (x << ((64 - n) & 63)); }

}  // namespace tervane
