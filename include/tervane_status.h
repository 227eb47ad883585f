/* SPDX-License-Identifier: Apache-2.0 */
/* Status codes that Tervane leaves in the calling thread's last-error value.
 *
 * Every export returns 1 on success and 0 on failure and leaves one of these
 * codes behind: read it right after the call with GetLastError() on Windows
 * or tervane_get_last_error() elsewhere. All of the library's own codes carry
 * 0x24 in the top byte; the next byte names the area (0x00 buffer access,
 * 0x01 runtime parameter report, 0x02 incremental state, 0x10 SHA-1,
 * 0x20 MD5, 0x40 cipher, 0x80 SHA-512, 0xFF exception) and the low 16 bits
 * the reason. */
#ifndef TERVANE_STATUS_H
#define TERVANE_STATUS_H

/* The call succeeded. */
#define TERVANE_ERROR_SUCCESS 0x00000000u

/* A caller buffer is not readable for the length the operation needs. */
#define ERR_SOURCE_UNREADABLE 0x24000001u
/* A caller buffer is not writable for the length the operation needs. */
#define ERR_TARGET_UNWRITABLE 0x24000010u
/* A bounded runtime function reported an invalid parameter during the call. */
#define ERR_INVALID_PARAMETER 0x24010000u

/* sha1digest/sha1hash: length is 0. */
#define ERR_SHA1_EMPTY 0x24100000u
/* sha1digest/sha1hash: the SHA-1 engine failed while absorbing the input;
 * the engine's own status (1 or 3) is OR-ed into the low bits. */
#define ERR_SHA1_INPUT 0x24100200u
/* sha1digest/sha1hash: the SHA-1 engine failed while finishing the digest;
 * the engine's own status is OR-ed into the low bits. */
#define ERR_SHA1_RESULT 0x24100400u

/* md5digest/md5hash: length is 0. */
#define ERR_MD5_EMPTY 0x24200001u

/* encrypt/decrypt: length is 0 (encrypt: or not a whole number of blocks). */
#define ERR_CIPHER_LENGTH 0x24400001u
/* encrypt/decrypt: blockWords is not 4, 6 or 8. */
#define ERR_CIPHER_BLOCK_SIZE 0x24400002u
/* encrypt/decrypt: keyWords is not 4, 6 or 8. */
#define ERR_CIPHER_KEY_SIZE 0x24400004u
/* encrypt/decrypt: the key text is longer than 32 characters. */
#define ERR_CIPHER_KEY_TOO_LONG 0x24400008u
/* encrypt: the CBC engine refused the data, or no random vector could be drawn. */
#define ERR_CIPHER_ENCRYPT_FAILED 0x24400010u
/* decrypt, tervane_cbc_update: length is not a whole number of blocks. */
#define ERR_CIPHER_PARTIAL_BLOCK 0x24400020u
/* decrypt: the CBC engine refused the data. */
#define ERR_CIPHER_DECRYPT_FAILED 0x24400040u

/* sha512digest/sha512hash: length is 0. */
#define ERR_SHA512_EMPTY 0x24800001u

/* The incremental calls (tervane_digest_*, tervane_cbc_*): the state was
 * never begun, has been finished or ended (or a failed cipher call ended
 * it), is of the other kind, or its contents are damaged. */
#define ERR_STATE_INVALID 0x24020001u
/* The incremental calls: the state is not at a multiple of
 * TERVANE_STATE_ALIGNMENT. */
#define ERR_STATE_MISALIGNED 0x24020002u
/* tervane_digest_begin: algorithm is not TERVANE_MD5, TERVANE_SHA1 or
 * TERVANE_SHA512. */
#define ERR_DIGEST_ALGORITHM 0x24020004u

/* Returned by earlier versions for a call made on a thread already inside one
 * (from a signal or exception handler). Calls now share nothing and such a call
 * runs; the code is kept so that hosts that test for it still build. */
#define ERR_CALL_REENTERED 0x24FF0001u

/* An out-of-memory condition, a processor fault or another exception ended
 * the call; the library caught it and is still usable. */
#define ERR_EXCEPTION 0x24FFFFFFu

#endif
