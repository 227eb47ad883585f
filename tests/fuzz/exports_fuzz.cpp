// SPDX-License-Identifier: Apache-2.0
// Coverage-guided fuzzing of the eight exports with arbitrary arguments over
// valid memory: every call must return 0 or 1 with a status that fits the
// result, hex and raw digests must agree, and an encryption must decrypt back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tervane.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckResult(int result) {
  Check(result == 0 || result == 1);
  const uint32_t status = tervane_get_last_error();
  Check((result == 1) == (status == TERVANE_ERROR_SUCCESS));
  if (result == 0) Check((status >> 24) == 0x24);
}

char Hex(uint8_t nibble) { return "0123456789abcdef"[nibble]; }

void FuzzDigest(FuzzedDataProvider& input, int(TERVANE_CALL* hex)(const void*, char*, uint32_t),
                int(TERVANE_CALL* raw)(const void*, unsigned char*, uint32_t), std::size_t size) {
  const std::vector<uint8_t> message =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegral<uint16_t>());
  std::vector<char> text(2 * size + 2, 'Q');
  std::vector<uint8_t> digest(size + 1, 0xA5);
  const auto length = static_cast<uint32_t>(message.size());
  const int hexResult = hex(message.data(), text.data(), length);
  CheckResult(hexResult);
  const int rawResult = raw(message.data(), digest.data(), length);
  CheckResult(rawResult);
  Check(hexResult == rawResult);
  Check(text[2 * size + 1] == 'Q' && digest[size] == 0xA5);
  if (rawResult == 1) {
    for (std::size_t i = 0; i < size; ++i) {
      Check(text[2 * i] == Hex(digest[i] >> 4) && text[2 * i + 1] == Hex(digest[i] & 15));
    }
    Check(text[2 * size] == '\0');
  }
}

void FuzzCipher(FuzzedDataProvider& input) {
  const uint32_t blockWords = input.ConsumeIntegralInRange<uint32_t>(0, 9);
  const uint32_t keyWords = input.ConsumeIntegralInRange<uint32_t>(0, 9);
  std::vector<char> key(64, '\0');
  const std::string keyText = input.ConsumeRandomLengthString(40);
  std::memcpy(key.data(), keyText.data(), keyText.size());
  std::vector<uint8_t> data = input.ConsumeBytes<uint8_t>(input.ConsumeIntegral<uint16_t>());
  const std::vector<uint8_t> plain = data;
  uint8_t iv[32];
  const auto length = static_cast<uint32_t>(data.size());

  const int encrypted = encrypt(data.data(), blockWords, keyWords, iv, key.data(), length);
  CheckResult(encrypted);
  if (encrypted == 0) {
    Check(data == plain);
    return;
  }
  CheckResult(decrypt(data.data(), blockWords, keyWords, iv, key.data(), length));
  Check(data == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider input(bytes, size);
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      FuzzDigest(input, md5digest, md5hash, 16);
      break;
    case 1:
      FuzzDigest(input, sha1digest, sha1hash, 20);
      break;
    case 2:
      FuzzDigest(input, sha512digest, sha512hash, 64);
      break;
    default:
      FuzzCipher(input);
      break;
  }
  return 0;
}
