// SPDX-License-Identifier: Apache-2.0
// The eight exports: each hands its arguments unchanged to its operation
// inside the one call frame. Every operation keeps its state on its own
// stack, so calls from any number of threads run in parallel.
#include "cipher/cipher_operations.h"
#include "digest/md5_operations.h"
#include "digest/sha1_operations.h"
#include "digest/sha512_operations.h"
#include "frame/call_frame.h"
#include "tervane.h"

extern "C" {

// [=] copies the three arguments into the closure, and RunFrame passes that closure to
// RunContained as its void* context, so the operation sees the host's pointers unchanged. A fault
// or an escaping exception yields 0 with a status and a failure line.
TERVANE_API int TERVANE_CALL md5digest(const void* source, char* output, uint32_t length) {
  return tervane::RunFrame([=] { return tervane::md5digest(source, output, length); });
}

// Follows the same path as md5digest; only the output type differs.
TERVANE_API int TERVANE_CALL md5hash(const void* source, unsigned char* output, uint32_t length) {
  return tervane::RunFrame([=] { return tervane::md5hash(source, output, length); });
}

// Follows the same path as md5digest.
TERVANE_API int TERVANE_CALL sha1digest(const void* source, char* output, uint32_t length) {
  return tervane::RunFrame([=] { return tervane::sha1digest(source, output, length); });
}

TERVANE_API int TERVANE_CALL sha1hash(const void* source, unsigned char* output, uint32_t length) {
  return tervane::RunFrame([=] { return tervane::sha1hash(source, output, length); });
}

TERVANE_API int TERVANE_CALL sha512digest(const void* source, char* output, uint32_t length) {
  return tervane::RunFrame([=] { return tervane::sha512digest(source, output, length); });
}

TERVANE_API int TERVANE_CALL sha512hash(const void* source, unsigned char* output,
                                        uint32_t length) {
  return tervane::RunFrame([=] { return tervane::sha512hash(source, output, length); });
}

// The closure copies only the pointers, never the buffers. A fault on data, iv or key while the
// operation runs is caught by the guard and returns 0.
TERVANE_API int TERVANE_CALL encrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords,
                                     unsigned char* iv, const char* key, uint32_t length) {
  return tervane::RunFrame(
      [=] { return tervane::encrypt(data, blockWords, keyWords, iv, key, length); });
}

// Follows the same path as encrypt, except that iv is read-only here.
TERVANE_API int TERVANE_CALL decrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords,
                                     const unsigned char* iv, const char* key, uint32_t length) {
  return tervane::RunFrame(
      [=] { return tervane::decrypt(data, blockWords, keyWords, iv, key, length); });
}

}  // extern "C"
