// SPDX-License-Identifier: Apache-2.0
// encrypt and decrypt: argument checks in their fixed order, the random
// vector, and a Rijndael engine that lives for the call on its own stack.
//
// Nothing here relies on a destructor for cleanup: a processor fault inside
// the engine (an unreadable key or vector) leaves these functions without
// unwinding them, and the call frame then wipes what the call used.
#include "cipher/cipher_operations.h"

#include <cstring>

#include "cipher/aes.h"
#include "cipher/hardware_wipe.h"
#include "common/bytes.h"
#include "common/call_status.h"
#include "common/key_text.h"
#include "common/wipe.h"
#include "platform/platform.h"
#include "platform/random_source.h"
#include "tervane_status.h"

namespace tervane {

bool IsRijndaelSize(uint32_t words) { return words == 4 || words == 6 || words == 8; }

__attribute__((noinline)) uint32_t CheckSizesAndKey(uint32_t blockWords, uint32_t keyWords,
                                                    const char* key) {
  if (!IsRijndaelSize(blockWords)) return ERR_CIPHER_BLOCK_SIZE;
  if (!IsRijndaelSize(keyWords)) return ERR_CIPHER_KEY_SIZE;
  // Counting stops at the first character too many: a key text with no NUL
  // in reach is refused without reading on. The text is counted on a copy
  // in this frame, which goes with the count.
  KeyTextCopy copy;
  const bool tooLong = KeyTextTooLong(key, platform::CurrentTextEncoding(), &copy);
  // What was read: the text and the byte that ended it.
  SecureZero(copy.bytes, copy.length < kKeyTextCopyBytes ? copy.length + 1 : kKeyTextCopyBytes);
  return tooLong ? ERR_CIPHER_KEY_TOO_LONG : TERVANE_ERROR_SUCCESS;
}

// Each word least significant byte first, so that the engine reads word i
// back as the i-th value drawn. When the source fails, the vector drawn so
// far is predictable or partial: the whole of iv is zeroed and nothing is
// handed back.
bool DrawVector(unsigned char* iv, uint32_t blockWords) {
  const std::size_t vectorBytes = 4 * std::size_t{blockWords};
  uint32_t word = 0;
  uint8_t bytes[4];
  for (uint32_t i = 0; i < blockWords; ++i) {
    if (!platform::DrawRandomWord(&word)) {
      SecureZeroObject(word);
      SecureZero(iv, vectorBytes);
      return false;
    }
    store_le32(bytes, word);
    const std::size_t at = 4 * std::size_t{i};
    platform::MemcpyS(iv + at, vectorBytes - at, bytes, sizeof bytes);
  }
  SecureZeroObject(word);
  SecureZeroObject(bytes);
  return true;
}

bool Overlap(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
  const auto aBegin = reinterpret_cast<uintptr_t>(a);
  const auto bBegin = reinterpret_cast<uintptr_t>(b);
  return aBegin < bBegin + bBytes && bBegin < aBegin + aBytes;
}

namespace {

// The vector written over the key would change the key before it is set,
// and one written into data would not be the one the data was chained on:
// either way the host could not decrypt what it got back.
bool VectorOverlaps(const unsigned char* iv, uint32_t blockBytes, const char* key,
                    uint32_t keyWords, const unsigned char* data, uint32_t length) {
  return Overlap(iv, blockBytes, key, 4 * std::size_t{keyWords}) ||
         Overlap(iv, blockBytes, data, length);
}

// Key bytes and round keys pass through registers, and the compiler spills
// some of them into frames that are gone when a step returns. The engine's
// run clears the stack as deep as the keyed steps went (each path notes its
// depth) and the vector registers; whatever ended the call, the vector
// registers are cleared once more on the way out (the copies of the key
// bytes may have passed through them).
template <typename Steps>
int ForgettingKeyResidue(Steps steps) {
  const int result = steps();
  WipeVectorRegisters();
  return result;
}

// The caller's key bytes and, for decrypt, its vector, copied into the call
// by the library's own code: a fault while reading them comes here, where
// the stack holds little (a host may call from a small signal stack), and
// the engine then works only on memory of the call's own.
struct CallInputs {
  uint8_t key[32];
  uint8_t vector[32];
};

// The keyed part: the engine is the call's own, on its stack, and wipes its
// key state when the run ends and when it goes.
__attribute__((noinline)) int KeyedRun(bool encrypting, uint8_t* data, uint32_t blockWords,
                                       uint32_t keyWords, const uint8_t* key, const uint8_t* vector,
                                       uint32_t length) {
  CAES engine;
  engine.SetKey(static_cast<int>(blockWords), static_cast<int>(keyWords), key,
                encrypting ? CAES::KeyUse::kEncryptOnly : CAES::KeyUse::kBoth);
  return encrypting ? engine.EncryptCBC(vector, data, length)
                    : engine.DecryptCBC(vector, data, length);
}

__attribute__((noinline)) int EncryptSteps(unsigned char* data, uint32_t blockWords,
                                           uint32_t keyWords, unsigned char* iv, const char* key,
                                           uint32_t length) {
  uint32_t status = CheckSizesAndKey(blockWords, keyWords, key);
  if (status != TERVANE_ERROR_SUCCESS) return Finish(status);
  const uint32_t blockBytes = 4 * blockWords;
  if (length == 0 || length % blockBytes != 0) return Finish(ERR_CIPHER_LENGTH);
  status = ProbeStatus(iv, blockBytes);
  if (status != TERVANE_ERROR_SUCCESS) return Finish(status);
  if (VectorOverlaps(iv, blockBytes, key, keyWords, data, length)) {
    return Finish(ERR_INVALID_PARAMETER);
  }

  if (!DrawVector(iv, blockWords)) return Finish(ERR_CIPHER_ENCRYPT_FAILED);

  CallInputs inputs;
  CopyIn(inputs.key, key, 4 * std::size_t{keyWords});
  status = ProbeStatus(data, length);
  if (status == TERVANE_ERROR_SUCCESS) {
    CopyIn(inputs.vector, iv, blockBytes);
    if (KeyedRun(true, data, blockWords, keyWords, inputs.key, inputs.vector, length) != 1) {
      status = ERR_CIPHER_ENCRYPT_FAILED;
    }
  }
  SecureZeroObject(inputs);
  return Finish(status);
}

__attribute__((noinline)) int DecryptSteps(unsigned char* data, uint32_t blockWords,
                                           uint32_t keyWords, const unsigned char* iv,
                                           const char* key, uint32_t length) {
  uint32_t status = CheckSizesAndKey(blockWords, keyWords, key);
  if (status != TERVANE_ERROR_SUCCESS) return Finish(status);
  if (length == 0) return Finish(ERR_CIPHER_LENGTH);
  const uint32_t blockBytes = 4 * blockWords;
  if (length % blockBytes != 0) return Finish(ERR_CIPHER_PARTIAL_BLOCK);

  CallInputs inputs;
  CopyIn(inputs.key, key, 4 * std::size_t{keyWords});
  status = ProbeStatus(data, length);
  if (status == TERVANE_ERROR_SUCCESS) {
    // The vector is read whole before any block is written, so a fault on
    // it here leaves the data untouched.
    CopyIn(inputs.vector, iv, blockBytes);
    if (KeyedRun(false, data, blockWords, keyWords, inputs.key, inputs.vector, length) != 1) {
      status = ERR_CIPHER_DECRYPT_FAILED;
    }
  }
  SecureZeroObject(inputs);
  return Finish(status);
}

}  // namespace

__attribute__((noinline)) void CopyIn(uint8_t* to, const void* from, std::size_t count) {
  // A page the library may not touch (a Windows guard page) ends the call as
  // the touch would have, but leaves the guard in place.
  const auto first = reinterpret_cast<uintptr_t>(from) & ~(platform::kPageBytes - 1);
  const uintptr_t last =
      (reinterpret_cast<uintptr_t>(from) + count - 1) & ~(platform::kPageBytes - 1);
  for (uintptr_t page = first; page <= last; page += platform::kPageBytes) {
    // Only asked about, never read through.
    const void* at = reinterpret_cast<const void*>(page);  // NOLINT(performance-no-int-to-ptr)
    if (!platform::PageTouchable(at)) platform::EndCallAtGuardPage(at);
  }
  std::memcpy(to, from, count);
}

int encrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords, unsigned char* iv,
            const char* key, uint32_t length) {
  return ForgettingKeyResidue(
      [=] { return EncryptSteps(data, blockWords, keyWords, iv, key, length); });
}

int decrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords, const unsigned char* iv,
            const char* key, uint32_t length) {
  return ForgettingKeyResidue(
      [=] { return DecryptSteps(data, blockWords, keyWords, iv, key, length); });
}

}  // namespace tervane
