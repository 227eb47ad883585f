/* SPDX-License-Identifier: Apache-2.0 */
/* Tervane: MD5, SHA-1 and SHA-512 digests and Rijndael-CBC encryption over
 * buffers in the caller's memory.
 *
 * Every function returns 1 on success and 0 on failure, never another value,
 * and leaves a status (tervane_status.h) in the calling thread's last-error
 * value. Bad pointers are refused with a status, not a crash. Calls may come
 * from any number of threads and run in parallel; they share nothing, so a
 * call made from a signal handler that interrupted another call on the same
 * thread runs as well.
 *
 * The incremental calls (tervane_digest_*, tervane_cbc_*) keep their state in
 * the caller's memory and run in parallel on different states.
 *
 * On Windows the functions use the WINAPI (stdcall) convention and the status
 * is read with GetLastError(); elsewhere it is read with
 * tervane_get_last_error(). */
#ifndef TERVANE_H
#define TERVANE_H

#include <stdint.h>

#include "tervane_status.h"

#if defined(_WIN32)
#define TERVANE_CALL __stdcall
#define TERVANE_API
#elif defined(TERVANE_BUILDING_LIBRARY)
#define TERVANE_CALL
#define TERVANE_API __attribute__((visibility("default")))
#else
#define TERVANE_CALL
#define TERVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Digest of length (>= 1) bytes at source.
 * md5digest: output receives 32 lowercase hex digits and a NUL (33 bytes).
 * md5hash: output receives the 16 raw digest bytes. */
TERVANE_API int TERVANE_CALL md5digest(const void* source, char* output, uint32_t length);
TERVANE_API int TERVANE_CALL md5hash(const void* source, unsigned char* output, uint32_t length);

/* sha1digest: 40 hex digits and a NUL (41 bytes); sha1hash: 20 raw bytes. */
TERVANE_API int TERVANE_CALL sha1digest(const void* source, char* output, uint32_t length);
TERVANE_API int TERVANE_CALL sha1hash(const void* source, unsigned char* output, uint32_t length);

/* sha512digest: 128 hex digits and a NUL (129 bytes); sha512hash: 64 raw
 * bytes. output must be readable as well as writable. */
TERVANE_API int TERVANE_CALL sha512digest(const void* source, char* output, uint32_t length);
TERVANE_API int TERVANE_CALL sha512hash(const void* source, unsigned char* output, uint32_t length);

/* Rijndael-CBC in place over length bytes at data, a whole number (>= 1) of
 * blocks of 4*blockWords bytes. blockWords and keyWords are 4, 6 or 8. The key
 * is the first 4*keyWords bytes at key, which must also be a NUL-terminated
 * text of at most 32 characters. encrypt writes a fresh random vector of
 * 4*blockWords bytes to iv; decrypt reads it back from iv. No padding and no
 * integrity tag: pair the ciphertext with a MAC. */
TERVANE_API int TERVANE_CALL encrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords,
                                     unsigned char* iv, const char* key, uint32_t length);
TERVANE_API int TERVANE_CALL decrypt(unsigned char* data, uint32_t blockWords, uint32_t keyWords,
                                     const unsigned char* iv, const char* key, uint32_t length);

/* Incremental digests and CBC: the same algorithms over input that arrives in
 * pieces (files of any size, pipes, sockets). The state lives in memory the
 * caller provides, TERVANE_DIGEST_STATE_SIZE or TERVANE_CBC_STATE_SIZE bytes
 * at a multiple of TERVANE_STATE_ALIGNMENT (the types below have both); the
 * library allocates nothing and keeps no pointer to it between calls. Each
 * call returns 1 or 0 and leaves a status like the eight calls above. A state
 * that was never begun, or has been finished or ended, is refused with
 * ERR_STATE_INVALID; a state must not be used by two threads at once.
 *
 *   tervane_digest_state state;
 *   unsigned char digest[TERVANE_SHA512_SIZE];
 *   if (!tervane_digest_begin(&state, TERVANE_SHA512)) return 0;
 *   while ((n = read_some(buffer, sizeof buffer)) > 0)
 *     if (!tervane_digest_update(&state, buffer, n)) return 0;
 *   if (!tervane_digest_finish(&state, digest, sizeof digest)) return 0;
 *
 *   tervane_cbc_state cbc;
 *   unsigned char iv[16];
 *   if (!tervane_cbc_encrypt_begin(&cbc, 4, 8, iv, key)) return 0;
 *   ... write iv; for each piece of whole 16-byte blocks:
 *   if (!tervane_cbc_update(&cbc, blocks, length)) return 0;   (the state has ended)
 *   ... write blocks; after the last piece (padded by the caller):
 *   tervane_cbc_end(&cbc);
 */
#define TERVANE_STATE_ALIGNMENT 8
#define TERVANE_DIGEST_STATE_SIZE 256
#define TERVANE_CBC_STATE_SIZE 640

#define TERVANE_MD5 1
#define TERVANE_SHA1 2
#define TERVANE_SHA512 3
#define TERVANE_MD5_SIZE 16
#define TERVANE_SHA1_SIZE 20
#define TERVANE_SHA512_SIZE 64

#if defined(_MSC_VER)
#define TERVANE_STATE_ALIGNED __declspec(align(8))
#else
#define TERVANE_STATE_ALIGNED __attribute__((aligned(8)))
#endif

typedef struct tervane_digest_state {
  TERVANE_STATE_ALIGNED unsigned char opaque[TERVANE_DIGEST_STATE_SIZE];
} tervane_digest_state;

typedef struct tervane_cbc_state {
  TERVANE_STATE_ALIGNED unsigned char opaque[TERVANE_CBC_STATE_SIZE];
} tervane_cbc_state;

/* Starts a digest of algorithm (TERVANE_MD5, TERVANE_SHA1, TERVANE_SHA512) in
 * state, whatever state held before. */
TERVANE_API int TERVANE_CALL tervane_digest_begin(void* state, uint32_t algorithm);
/* Adds length bytes at source (0 included: then source is not read). A failed
 * update leaves the state as it was. */
TERVANE_API int TERVANE_CALL tervane_digest_update(void* state, const void* source,
                                                   uint32_t length);
/* Writes the raw digest (TERVANE_*_SIZE bytes; size is what output holds, at
 * least that) and wipes the state, which then needs a new begin. With no byte
 * added it is the digest of empty input. A state may be copied byte for byte
 * to finish a digest of the input so far and go on with the copy. */
TERVANE_API int TERVANE_CALL tervane_digest_finish(void* state, unsigned char* output,
                                                   uint32_t size);

/* Rijndael-CBC in pieces, with blockWords, keyWords and key as for encrypt and
 * decrypt. encrypt_begin draws a fresh random vector of 4*blockWords bytes
 * into iv, as encrypt does; decrypt_begin takes it. */
TERVANE_API int TERVANE_CALL tervane_cbc_encrypt_begin(void* state, uint32_t blockWords,
                                                       uint32_t keyWords, unsigned char* iv,
                                                       const char* key);
TERVANE_API int TERVANE_CALL tervane_cbc_decrypt_begin(void* state, uint32_t blockWords,
                                                       uint32_t keyWords, const unsigned char* iv,
                                                       const char* key);
/* Encrypts or decrypts (as the state was begun) length bytes at data in
 * place, a whole number of blocks (0 included), chained on from the previous
 * piece: the pieces together give what one encrypt or decrypt call of all
 * of them gives. A failed update wipes and ends the state. */
TERVANE_API int TERVANE_CALL tervane_cbc_update(void* state, unsigned char* data, uint32_t length);
/* Wipes the state (its key schedule and chaining value) and ends it. */
TERVANE_API int TERVANE_CALL tervane_cbc_end(void* state);

/* Which implementation each algorithm takes on this machine, as one line of
 * "name=path" pairs ("md5=portable sha1=sha-ni ..."), ended by " ignored=a,b"
 * when TERVANE_CPU_DISABLE held names the library does not know. Writes at
 * most size-1 characters and a NUL to buffer (nothing when buffer is null or
 * not writable) and returns the length of the whole line. Not one of the
 * eight operations: it sets no status. */
TERVANE_API uint32_t TERVANE_CALL tervane_paths(char* buffer, uint32_t size);

#if !defined(_WIN32)
/* The calling thread's last status, and a way for the host to set it (for
 * instance to clear it before a call). Windows hosts use GetLastError and
 * SetLastError instead. */
TERVANE_API uint32_t TERVANE_CALL tervane_get_last_error(void);
TERVANE_API void TERVANE_CALL tervane_set_last_error(uint32_t status);
#endif

#ifdef __cplusplus
}
#endif

#endif
