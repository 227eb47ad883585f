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

// Zeroes count < 128 bytes at p with at most two overlapping stores of each
// size: inline, a memset of variable length becomes rep stos, whose start-up
// costs more than these few stores.
inline void ZeroShort(uint8_t* p, std::size_t count) {
  uint8_t* const end = p + count;
  if (count >= 64) {
    std::memset(p, 0, 64);
    std::memset(end - 64, 0, 64);
  } else if (count >= 32) {
    std::memset(p, 0, 32);
    std::memset(end - 32, 0, 32);
  } else if (count >= 16) {
    std::memset(p, 0, 16);
    std::memset(end - 16, 0, 16);
  } else if (count >= 8) {
    std::memset(p, 0, 8);
    std::memset(end - 8, 0, 8);
  } else if (count >= 4) {
    std::memset(p, 0, 4);
    std::memset(end - 4, 0, 4);
  } else if (count > 0) {
    p[0] = 0;
    end[-1] = 0;
    p[count / 2] = 0;
  }
}

// Copies count < 128 bytes between buffers that do not overlap, the same
// way and for the same reason.
inline void CopyShort(uint8_t* to, const uint8_t* from, std::size_t count) {
  if (count >= 64) {
    std::memcpy(to, from, 64);
    std::memcpy(to + count - 64, from + count - 64, 64);
  } else if (count >= 32) {
    std::memcpy(to, from, 32);
    std::memcpy(to + count - 32, from + count - 32, 32);
  } else if (count >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count > 0) {
    to[0] = from[0];
    to[count - 1] = from[count - 1];
    to[count / 2] = from[count / 2];
  }
}

inline uint32_t rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline uint32_t rotr32(uint32_t x, unsigned n) { return (x >> n) | (x << ((32 - n) & 31)); }
inline uint64_t rotr64(uint64_t x, unsigned n) { return (x >> n) | (x << ((64 - n) & 63)); }

}  // namespace tervane
