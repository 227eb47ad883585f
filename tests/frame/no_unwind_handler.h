// SPDX-License-Identifier: Apache-2.0
/* A host signal handler that calls the library and keeps what each call gave
 * back. It is compiled without unwind tables (as hand-written assembly or
 * code a JIT made would be), so no unwinder can walk through its frame. */
#ifndef TERVANE_TESTS_NO_UNWIND_HANDLER_H
#define TERVANE_TESTS_NO_UNWIND_HANDLER_H

#include <signal.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kHandlerCallsKept = 4096 };

/* Which export the handler called, in turn: md5hash of the message, encrypt
 * of the 64-byte block under the handler's key, sha512hash of the message. */
enum HandlerCallKind { kHandlerMd5, kHandlerEncrypt, kHandlerSha512 };

struct HandlerCall {
  int kind;
  int interruptedLibrary; /* the handler interrupted the library's own code */
  int result;
  uint32_t status;
  unsigned char iv[16];
  unsigned char output[64];
};

struct HandlerState {
  int (*md5hash)(const void*, unsigned char*, uint32_t);
  int (*sha512hash)(const void*, unsigned char*, uint32_t);
  int (*encrypt)(unsigned char*, uint32_t, uint32_t, unsigned char*, const char*, uint32_t);
  uint32_t (*status)(void);
  uintptr_t libraryBegin;
  uintptr_t libraryEnd;
  const char* key;            /* 32 characters: an AES-256 key */
  const unsigned char* block; /* 64 bytes, encrypted in a copy */
  const char* message;
  uint32_t messageLength;
  volatile int armed;
  volatile int calls;
  struct HandlerCall call[kHandlerCallsKept];
};

extern struct HandlerState g_handlerState;

void NoUnwindCallingHandler(int signal, siginfo_t* info, void* machineContext);

#ifdef __cplusplus
}
#endif

#endif
