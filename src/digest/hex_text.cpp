#include "digest/hex_text.h"

#include <cstring>

#include "common/wipe.h"

namespace tervane {

namespace {

// Sixteen bytes at once in a generic vector: SSE2 on x86-64, plain integer
// code on a target without a vector unit. Either way the digits come from
// arithmetic on the nibbles: a formatting call branches on every byte, and
// a digit table would be indexed by it, and a digest of a secret must not
// show through its formatting.
using Bytes16 = uint8_t __attribute__((vector_size(16)));

// The 32 digits of 16 bytes.
void HexOf16(const uint8_t* bytes, char* text) {
  Bytes16 value;
  std::memcpy(&value, bytes, sizeof value);
  const Bytes16 high = value >> 4;
  const Bytes16 low = value & 15;
  Bytes16 first =
      __builtin_shufflevector(high, low, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  Bytes16 second = __builtin_shufflevector(high, low, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29,
                                           14, 30, 15, 31);
  // A nibble of 10 to 15 plus 6 carries into bit 4; that bit, spread over
  // the byte, adds the gap between '9' + 1 and 'a'.
  constexpr uint8_t kLetterGap = 'a' - '9' - 1;
  first += '0' + ((Bytes16{} - ((first + 6) >> 4)) & kLetterGap);
  second += '0' + ((Bytes16{} - ((second + 6) >> 4)) & kLetterGap);
  std::memcpy(text, &first, sizeof first);
  std::memcpy(text + 16, &second, sizeof second);
}

}  // namespace

void WriteHexText(const uint8_t* bytes, std::size_t count, char* text) {
  if (count >= 16) {
    std::size_t done = 0;
    for (; done + 16 <= count; done += 16) HexOf16(bytes + done, text + 2 * done);
    // The last bytes with the 16 before them: the overlap is written twice
    // with the same digits, and nothing lands past the text.
    if (done < count) HexOf16(bytes + count - 16, text + 2 * (count - 16));
  } else if (count > 0) {
    uint8_t padded[16] = {};
    char digits[32];
    std::memcpy(padded, bytes, count);
    HexOf16(padded, digits);
    std::memcpy(text, digits, 2 * count);
    SecureZeroObject(padded);
    SecureZeroObject(digits);
  }
  text[2 * count] = '\0';
}

}  // namespace tervane
