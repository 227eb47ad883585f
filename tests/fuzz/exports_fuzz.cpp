// SPDX-License-Identifier: Apache-2.0
// Coverage-guided fuzzing of the exports with arbitrary arguments over valid
// memory: every call must return 0 or 1 with a status that fits the result,
// hex and raw digests must agree, an encryption must decrypt back, and the
// incremental calls must agree with the one-shot ones whatever the pieces,
// and answer a state of arbitrary bytes with a status, never a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tervane.h"

namespace {

// Aborting lets the fuzzer record the input that broke a rule as a crash.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Judges each export call's answer: only 0 or 1 may come back, the status must be success exactly
// when the result is 1, and every failure must carry a status whose top byte is 0x24. The status
// is read right after the call it judges.
void CheckResult(int result) {
  Check(result == 0 || result == 1);
  const uint32_t status = tervane_get_last_error();
  Check((result == 1) == (status == TERVANE_ERROR_SUCCESS));
  if (result == 0) Check((status >> 24) == 0x24);
}

char Hex(uint8_t nibble) { return "0123456789abcdef"[nibble]; }

// Runs the hex and the raw form of one digest on the same message; size is that digest's length in
// bytes (16, 20 or 64 at the call sites).
void FuzzDigest(FuzzedDataProvider& input, int(TERVANE_CALL* hex)(const void*, char*, uint32_t),
                int(TERVANE_CALL* raw)(const void*, unsigned char*, uint32_t), std::size_t size) {
  // The length is drawn as a 16-bit value, so at most 65535 bytes, and ConsumeBytes hands back
  // fewer when the input runs out.
  const std::vector<uint8_t> message =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegral<uint16_t>());
  // Each buffer holds one sentinel past the output: 'Q' after the 2*size hex characters and their
  // NUL, 0xA5 after the size raw bytes.
  std::vector<char> text(2 * size + 2, 'Q');
  std::vector<uint8_t> digest(size + 1, 0xA5);
  const auto length = static_cast<uint32_t>(message.size());
  const int hexResult = hex(message.data(), text.data(), length);
  CheckResult(hexResult);
  const int rawResult = raw(message.data(), digest.data(), length);
  CheckResult(rawResult);
  // Both forms must accept or refuse the same message alike, the empty one included.
  Check(hexResult == rawResult);
  // The sentinels are checked even after a refusal, so a failing call may not write past its
  // output either.
  Check(text[2 * size + 1] == 'Q' && digest[size] == 0xA5);
  // Only a digest that was produced is compared: each raw byte must appear as two lower-case hex
  // characters, e.g. 0x3c as '3' then 'c'.
  if (rawResult == 1) {
    for (std::size_t i = 0; i < size; ++i) {
      Check(text[2 * i] == Hex(digest[i] >> 4) && text[2 * i + 1] == Hex(digest[i] & 15));
    }
    Check(text[2 * size] == '\0');
  }
}

void FuzzCipher(FuzzedDataProvider& input) {
  // Both word counts range over 0..9, taking in shapes the library must refuse as well as the 4, 6
  // and 8 it takes.
  const uint32_t blockWords = input.ConsumeIntegralInRange<uint32_t>(0, 9);
  const uint32_t keyWords = input.ConsumeIntegralInRange<uint32_t>(0, 9);
  // The key buffer is 64 zero bytes, more than the 36 bytes of the largest shape drawn here; at
  // most 40 fuzzed characters are copied in and the rest stay zero.
  std::vector<char> key(64, '\0');
  const std::string keyText = input.ConsumeRandomLengthString(40);
  std::memcpy(key.data(), keyText.data(), keyText.size());
  std::vector<uint8_t> data = input.ConsumeBytes<uint8_t>(input.ConsumeIntegral<uint16_t>());
  const std::vector<uint8_t> plain = data;
  // Left unset: encrypt writes the vector it draws here, and decrypt reads it back; 32 bytes hold
  // a block of 8 words.
  uint8_t iv[32];
  const auto length = static_cast<uint32_t>(data.size());

  const int encrypted = encrypt(data.data(), blockWords, keyWords, iv, key.data(), length);
  CheckResult(encrypted);
  // A refused encryption must leave the data as it was.
  if (encrypted == 0) {
    Check(data == plain);
    return;
  }
  // The same key, shape and vector must decrypt what was encrypted back to the original bytes.
  CheckResult(decrypt(data.data(), blockWords, keyWords, iv, key.data(), length));
  Check(data == plain);
}

// A message in fuzzed pieces against the one-shot digest; then calls on a
// state whose bytes the input chose.
void FuzzIncrementalDigest(FuzzedDataProvider& input) {
  // The range 0..4 includes values outside the MD5..SHA-512 span, which begin must refuse, as the
  // next check requires.
  const uint32_t algorithm = input.ConsumeIntegralInRange<uint32_t>(0, 4);
  tervane_digest_state state;
  const int begun = tervane_digest_begin(&state, algorithm);
  CheckResult(begun);
  Check(begun == (algorithm >= TERVANE_MD5 && algorithm <= TERVANE_SHA512 ? 1 : 0));
  std::vector<uint8_t> message;
  if (begun == 1) {
    // Up to 8 pieces of 0 to 600 bytes, empty ones included; message collects their concatenation
    // for the one-shot comparison.
    for (int pieces = input.ConsumeIntegralInRange<int>(0, 8); pieces > 0; --pieces) {
      const std::vector<uint8_t> piece =
          input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<uint16_t>(0, 600));
      CheckResult(tervane_digest_update(&state, piece.data(), static_cast<uint32_t>(piece.size())));
      message.insert(message.end(), piece.begin(), piece.end());
    }
    // 64 bytes, the SHA-512 length, are offered as output room whatever the algorithm.
    uint8_t digest[64];
    const int finished = tervane_digest_finish(&state, digest, sizeof digest);
    CheckResult(finished);
    Check(finished == 1);
    uint8_t oneShot[64];
    auto raw = algorithm == TERVANE_MD5    ? md5hash
               : algorithm == TERVANE_SHA1 ? sha1hash
                                           : sha512hash;
    const std::size_t size = algorithm == TERVANE_MD5 ? 16 : algorithm == TERVANE_SHA1 ? 20 : 64;
    // The one-shot digest is asked only for a non-empty message; the incremental finish must still
    // succeed on zero bytes.
    if (!message.empty()) {
      Check(raw(message.data(), oneShot, static_cast<uint32_t>(message.size())) == 1);
      Check(std::memcmp(digest, oneShot, size) == 0);
    }
  }
  // A state zeroed and then overwritten by as many fuzzed bytes as the input has left; any tail
  // past them stays zero. Update and finish on it need only answer with a status.
  tervane_digest_state noise;
  const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(sizeof noise);
  std::memset(&noise, 0, sizeof noise);
  // (An empty vector's data() may be null, which memcpy may not take.)
  if (!bytes.empty()) std::memcpy(&noise, bytes.data(), bytes.size());
  CheckResult(tervane_digest_update(&noise, bytes.data(), static_cast<uint32_t>(bytes.size())));
  uint8_t digest[64];
  CheckResult(tervane_digest_finish(&noise, digest, sizeof digest));
  // The same bytes become a CBC state, which is then fed one 32-byte stretch of a zeroed buffer
  // and ended.
  tervane_cbc_state cbcNoise;
  std::memset(&cbcNoise, 0, sizeof cbcNoise);
  if (!bytes.empty()) std::memcpy(&cbcNoise, bytes.data(), bytes.size());
  std::vector<uint8_t> data(64);
  CheckResult(tervane_cbc_update(&cbcNoise, data.data(), 32));
  CheckResult(tervane_cbc_end(&cbcNoise));
}

// Encryption in fuzzed pieces of whole blocks, decrypted by one call.
void FuzzIncrementalCipher(FuzzedDataProvider& input) {
  // 3..9 puts invalid word counts on both sides of the valid ones, so begin's refusal is exercised
  // too.
  const uint32_t blockWords = input.ConsumeIntegralInRange<uint32_t>(3, 9);
  const uint32_t keyWords = input.ConsumeIntegralInRange<uint32_t>(3, 9);
  std::vector<char> key(64, '\0');
  const std::string keyText = input.ConsumeRandomLengthString(40);
  std::memcpy(key.data(), keyText.data(), keyText.size());
  tervane_cbc_state state;
  uint8_t iv[32];
  const int begun = tervane_cbc_encrypt_begin(&state, blockWords, keyWords, iv, key.data());
  CheckResult(begun);
  if (begun == 0) return;
  const std::size_t block = 4 * std::size_t{blockWords};
  std::vector<uint8_t> data;
  for (int pieces = input.ConsumeIntegralInRange<int>(0, 6); pieces > 0; --pieces) {
    // ConsumeBytes may return fewer than blocks*block bytes; the resize pads with zeros so every
    // piece stays whole blocks.
    const std::size_t blocks = input.ConsumeIntegralInRange<std::size_t>(0, 20);
    std::vector<uint8_t> piece = input.ConsumeBytes<uint8_t>(blocks * block);
    piece.resize(blocks * block);
    const std::vector<uint8_t> plain = piece;
    CheckResult(tervane_cbc_update(&state, piece.data(), static_cast<uint32_t>(piece.size())));
    data.insert(data.end(), piece.begin(), piece.end());
    // After each non-empty piece the whole ciphertext so far is decrypted in one call under the
    // vector begin drew; its tail must be this piece, which shows the chaining carries across
    // update calls.
    if (!plain.empty()) {
      std::vector<uint8_t> opened = data;
      Check(decrypt(opened.data(), blockWords, keyWords, iv, key.data(),
                    static_cast<uint32_t>(opened.size())) == 1);
      Check(std::equal(plain.begin(), plain.end(), opened.end() - plain.size()));
    }
  }
  CheckResult(tervane_cbc_end(&state));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider input(bytes, size);
  // Cases 0..2 are the one-shot digests with their lengths, 3 and 4 the incremental calls, and 5
  // the one-shot cipher.
  switch (input.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      FuzzDigest(input, md5digest, md5hash, 16);
      break;
    case 1:
      FuzzDigest(input, sha1digest, sha1hash, 20);
      break;
    case 2:
      FuzzDigest(input, sha512digest, sha512hash, 64);
      break;
    case 3:
      FuzzIncrementalDigest(input);
      break;
    case 4:
      FuzzIncrementalCipher(input);
      break;
    default:
      FuzzCipher(input);
      break;
  }
  return 0;
}
