// SPDX-License-Identifier: Apache-2.0
// The library's own memcpy, memmove and memset. Every copy the library makes
// of caller memory, or writes into it, then runs in the library's own code,
// whether the compiler expanded it in line or emitted a call: a fault there
// is the library's to contain, and one in the C library never is. Hidden, so
// that only the library's own calls bind to them; the host's calls still go
// to its C library.
//
// Runs under 128 bytes go in a few pieces of constant size (plain loads
// and stores); longer ones by rep movsb / rep stosb (fast on every processor
// with ERMS, and correct on all), whose start-up costs more than a short
// run. An explicit loop here would be turned back into a call to memcpy.
#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace {

// Unaligned pieces as single loads and stores: no memcpy or memset in here,
// which a compiler (or a sanitizer's instrumentation) would turn back into
// a call to these very functions.
typedef uint8_t Piece16 __attribute__((vector_size(16), aligned(1), may_alias));
typedef uint64_t Piece8 __attribute__((aligned(1), may_alias));
typedef uint32_t Piece4 __attribute__((aligned(1), may_alias));

inline __attribute__((always_inline)) void MovePiece(uint8_t* to, const uint8_t* from,
                                                     std::size_t size) {
  switch (size) {
    case 64:
      reinterpret_cast<Piece16*>(to)[3] = reinterpret_cast<const Piece16*>(from)[3];
      reinterpret_cast<Piece16*>(to)[2] = reinterpret_cast<const Piece16*>(from)[2];
      [[fallthrough]];
    case 32:
      reinterpret_cast<Piece16*>(to)[1] = reinterpret_cast<const Piece16*>(from)[1];
      [[fallthrough]];
    case 16:
      reinterpret_cast<Piece16*>(to)[0] = reinterpret_cast<const Piece16*>(from)[0];
      break;
    case 8:
      *reinterpret_cast<Piece8*>(to) = *reinterpret_cast<const Piece8*>(from);
      break;
    case 4:
      *reinterpret_cast<Piece4*>(to) = *reinterpret_cast<const Piece4*>(from);
      break;
    default:
      *to = *from;
      break;
  }
}

inline __attribute__((always_inline)) void ZeroPiece(uint8_t* to, std::size_t size) {
  static constexpr uint8_t kZeroes[64] = {};
  MovePiece(to, kZeroes, size);
}

}  // namespace

extern "C" {

// Defined under names of their own and given the standard names below (the
// compiler's built-in declarations of the standard names would not take
// the hidden visibility).
__attribute__((used)) void* tervane_memcpy(void* destination, const void* source,
                                           std::size_t count) {
#if defined(__SSE2__)
  // Not without SSE2 (32-bit code built for any i686): there the compiler
  // moves a 16-byte piece through the stack, and copies of key bytes would
  // stay behind in this frame, which no wipe reaches when the call is then
  // refused; rep movsb goes from memory to memory.
  if (count < 128) {
    auto* to = static_cast<uint8_t*>(destination);
    const auto* from = static_cast<const uint8_t*>(source);
    tervane::InShortPieces(
        count, [ to, from ](std::size_t at, std::size_t size)
                   __attribute__((always_inline)) { MovePiece(to + at, from + at, size); });
    return destination;
  }
#endif
  void* to = destination;
  __asm__ __volatile__("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

__attribute__((used)) void* tervane_memmove(void* destination, const void* source,
                                            std::size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (to <= from || to >= from + count) {
    __asm__ __volatile__("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
  } else if (count != 0) {
    // Overlapping with the destination above: copy from the end down.
    to += count - 1;
    from += count - 1;
    __asm__ __volatile__("std\n\trep movsb\n\tcld"
                         : "+D"(to), "+S"(from), "+c"(count)
                         :
                         : "memory");
  }
  return destination;
}

__attribute__((used)) void* tervane_memset(void* destination, int value, std::size_t count) {
  if (count < 128 && value == 0) {
    auto* to = static_cast<uint8_t*>(destination);
    tervane::InShortPieces(
        count, [to](std::size_t at, std::size_t size)
                   __attribute__((always_inline)) { ZeroPiece(to + at, size); });
    return destination;
  }
  void* to = destination;
  __asm__ __volatile__("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
  return destination;
}

}  // extern "C"

#define TERVANE_STRINGIFY2(x) #x
#define TERVANE_STRINGIFY(x) TERVANE_STRINGIFY2(x)
#define TERVANE_SYMBOL(name) TERVANE_STRINGIFY(__USER_LABEL_PREFIX__) #name

#if defined(__ELF__)
#define TERVANE_ALIAS(name) \
  __asm__(".globl " TERVANE_SYMBOL(name) "\n\t"               \
          ".hidden " TERVANE_SYMBOL(name) "\n\t"              \
          ".set " TERVANE_SYMBOL(name) ", " TERVANE_SYMBOL(tervane_##name))
#else
#define TERVANE_ALIAS(name)         \
  __asm__(".globl " TERVANE_SYMBOL( \
      name) "\n\t"                  \
            ".set " TERVANE_SYMBOL(name) ", " TERVANE_SYMBOL(tervane_##name))
#endif

TERVANE_ALIAS(memcpy);
TERVANE_ALIAS(memmove);
TERVANE_ALIAS(memset);
