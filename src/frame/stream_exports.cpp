// SPDX-License-Identifier: Apache-2.0
// The incremental exports: each hands its arguments unchanged to its
// operation inside the one call frame. Their state is the caller's, so they
// share nothing with other calls.
#include "cipher/stream_cipher.h"
#include "digest/stream_digest.h"
#include "frame/call_frame.h"
#include "tervane.h"

extern "C" {

// The lambda copies only the state pointer. Whatever DigestBegin leaves there lives in the
// caller's block until update and finish receive the same pointer. A fault or an escaping
// exception returns 0 with a status.
TERVANE_API int TERVANE_CALL tervane_digest_begin(void* state, uint32_t algorithm) {
  return tervane::RunFrame([=] { return tervane::DigestBegin(state, algorithm); });
}

// A fault while reading source ends this call with 0 and leaves the caller's state as far as the
// operation had written it.
TERVANE_API int TERVANE_CALL tervane_digest_update(void* state, const void* source,
                                                   uint32_t length) {
  return tervane::RunFrame([=] { return tervane::DigestUpdate(state, source, length); });
}

// size is passed through unchanged, and output receives what DigestFinish writes within it.
TERVANE_API int TERVANE_CALL tervane_digest_finish(void* state, unsigned char* output,
                                                   uint32_t size) {
  return tervane::RunFrame([=] { return tervane::DigestFinish(state, output, size); });
}

// The iv and key pointers reach CbcEncryptBegin unchanged; the engine state it sets up lives only
// in the caller's block.
TERVANE_API int TERVANE_CALL tervane_cbc_encrypt_begin(void* state, uint32_t blockWords,
                                                       uint32_t keyWords, unsigned char* iv,
                                                       const char* key) {
  return tervane::RunFrame(
      [=] { return tervane::CbcEncryptBegin(state, blockWords, keyWords, iv, key); });
}

// Follows the same path as the encrypt begin, except that iv is read-only here.
TERVANE_API int TERVANE_CALL tervane_cbc_decrypt_begin(void* state, uint32_t blockWords,
                                                       uint32_t keyWords, const unsigned char* iv,
                                                       const char* key) {
  return tervane::RunFrame(
      [=] { return tervane::CbcDecryptBegin(state, blockWords, keyWords, iv, key); });
}

// data is the host's buffer, passed as a pointer together with its length.
TERVANE_API int TERVANE_CALL tervane_cbc_update(void* state, unsigned char* data, uint32_t length) {
  return tervane::RunFrame([=] { return tervane::CbcUpdate(state, data, length); });
}

// Only the state pointer is passed; this is the last call of the sequence that began with one of
// the begin calls.
TERVANE_API int TERVANE_CALL tervane_cbc_end(void* state) {
  return tervane::RunFrame([=] { return tervane::CbcEnd(state); });
}

}  // extern "C"
