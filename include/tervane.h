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
