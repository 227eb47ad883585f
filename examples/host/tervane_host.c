/* SPDX-License-Identifier: Apache-2.0 */
/* A minimal host of the Tervane library, in C: it loads the library at run
 * time, looks its exports up by name, calls them and reads the status each
 * call leaves. Usage: tervane_host [LIBRARY]
 *
 * Build: cc -I<prefix>/include tervane_host.c -ldl (POSIX), or
 *        gcc -I<prefix>/include tervane_host.c (Windows, MinGW). */
#include <stdio.h>
#include <string.h>

#include "tervane.h"

#if defined(_WIN32)
#include <windows.h>
#define DEFAULT_LIBRARY "Tervane.dll"
typedef HMODULE library_t;
static library_t open_library(const char* path) { return LoadLibraryA(path); }
static void* find_export(library_t library, const char* name) {
  return (void*)GetProcAddress(library, name);
}
static void close_library(library_t library) { FreeLibrary(library); }
/* The library leaves its status in the thread's last-error value. */
static uint32_t last_status(library_t library) {
  (void)library;
  return GetLastError();
}
static void clear_status(library_t library) {
  (void)library;
  SetLastError(0);
}
#else
#include <dlfcn.h>
#define DEFAULT_LIBRARY "libtervane.so"
typedef void* library_t;
static library_t open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find_export(library_t library, const char* name) { return dlsym(library, name); }
static void close_library(library_t library) { dlclose(library); }
/* Elsewhere the library exports the pair that reads and sets the status. */
static uint32_t last_status(library_t library) {
  uint32_t(TERVANE_CALL * get)(void) =
      (uint32_t(TERVANE_CALL*)(void))find_export(library, "tervane_get_last_error");
  return get();
}
static void clear_status(library_t library) {
  void(TERVANE_CALL * set)(uint32_t) =
      (void(TERVANE_CALL*)(uint32_t))find_export(library, "tervane_set_last_error");
  set(0);
}
#endif

typedef int(TERVANE_CALL* hex_digest_fn)(const void*, char*, uint32_t);
typedef int(TERVANE_CALL* encrypt_fn)(unsigned char*, uint32_t, uint32_t, unsigned char*,
                                      const char*, uint32_t);
typedef int(TERVANE_CALL* decrypt_fn)(unsigned char*, uint32_t, uint32_t, const unsigned char*,
                                      const char*, uint32_t);

/* Reports an unexpected outcome of one call; returns 1 so callers can count. */
static int unexpected(const char* what, int result, uint32_t status) {
  fprintf(stderr, "%s: returned %d, status 0x%08X\n", what, result, (unsigned)status);
  return 1;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
  library_t library = open_library(path);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s\n", path);
    return 1;
  }
  hex_digest_fn md5digest_ = (hex_digest_fn)find_export(library, "md5digest");
  encrypt_fn encrypt_ = (encrypt_fn)find_export(library, "encrypt");
  decrypt_fn decrypt_ = (decrypt_fn)find_export(library, "decrypt");
  if (md5digest_ == NULL || encrypt_ == NULL || decrypt_ == NULL) {
    fprintf(stderr, "%s lacks the Tervane exports\n", path);
    close_library(library);
    return 1;
  }
  int failures = 0;

  /* A digest: 32 hex digits and a NUL need a 33-byte buffer. */
  char text[33];
  clear_status(library);
  int result = md5digest_("abc", text, 3);
  uint32_t status = last_status(library);
  if (result != 1 || status != TERVANE_ERROR_SUCCESS) {
    failures += unexpected("md5digest(\"abc\")", result, status);
  } else {
    printf("md5(\"abc\") = %s\n", text);
    if (strcmp(text, "900150983cd24fb0d6963f7d28e17f72") != 0) ++failures;
  }

  /* A refusal: the library digests 1 byte or more and says why it refused. */
  clear_status(library);
  result = md5digest_("", text, 0);
  status = last_status(library);
  printf("md5 of 0 bytes: returned %d, status 0x%08X\n", result, (unsigned)status);
  if (result != 0 || status != ERR_MD5_EMPTY)
    failures += unexpected("md5digest(0)", result, status);

  /* Encryption in place: whole blocks (here two 16-byte blocks), a key buffer
   * of at least 4 * keyWords readable bytes, and a vector buffer of
   * 4 * blockWords bytes that encrypt fills and decrypt needs back. */
  unsigned char data[32];
  unsigned char iv[16];
  const char key[33] = "sixteen byte key";
  memcpy(data, "thirty-two bytes of plaintext!!!", sizeof data);
  clear_status(library);
  result = encrypt_(data, 4, 4, iv, key, sizeof data);
  status = last_status(library);
  if (result != 1) {
    failures += unexpected("encrypt", result, status);
  } else {
    clear_status(library);
    result = decrypt_(data, 4, 4, iv, key, sizeof data);
    status = last_status(library);
    if (result != 1 || memcmp(data, "thirty-two bytes of plaintext!!!", sizeof data) != 0) {
      failures += unexpected("decrypt", result, status);
    } else {
      printf("encrypt/decrypt round trip: ok\n");
    }
  }

  /* A length that is not whole blocks is refused, with a status of its own. */
  clear_status(library);
  result = decrypt_(data, 4, 4, iv, key, 20);
  status = last_status(library);
  printf("decrypt of 20 bytes: returned %d, status 0x%08X\n", result, (unsigned)status);
  if (result != 0 || status != ERR_CIPHER_PARTIAL_BLOCK) {
    failures += unexpected("decrypt(20)", result, status);
  }

  close_library(library);
  return failures == 0 ? 0 : 1;
}
