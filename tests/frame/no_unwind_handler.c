/* SPDX-License-Identifier: Apache-2.0 */
/* Built with -fno-asynchronous-unwind-tables -fno-unwind-tables: the frame of
 * this handler has no unwind information. */
#define _GNU_SOURCE
#include "frame/no_unwind_handler.h"

#include <ucontext.h>

struct HandlerState g_handlerState;

void NoUnwindCallingHandler(int signal, siginfo_t* info, void* machineContext) {
  struct HandlerState* s = &g_handlerState;
  (void)signal;
  (void)info;
  /* Does nothing when disarmed or once every kHandlerCallsKept slot is filled, so calls never runs
     past the array. */
  if (!s->armed || s->calls >= kHandlerCallsKept) return;
  const ucontext_t* context = (const ucontext_t*)machineContext;
  /* The interrupted instruction address, from the x86-64 context, is checked against the library's
     code range. */
  const uintptr_t at = (uintptr_t)context->uc_mcontext.gregs[REG_RIP];
  struct HandlerCall* call = &s->call[s->calls];
  /* Kinds rotate md5, encrypt, sha512: call index 4 gives 4 % 3 = 1, encrypt. */
  call->kind = s->calls % 3;
  call->interruptedLibrary = at >= s->libraryBegin && at < s->libraryEnd;
  switch (call->kind) {
    case kHandlerMd5:
      call->result = s->md5hash(s->message, call->output, s->messageLength);
      break;
    case kHandlerEncrypt:
      /* Encrypts a copy, leaving the shared block unchanged for later calls. */
      for (int i = 0; i < 64; ++i) call->output[i] = s->block[i];
      call->result = s->encrypt(call->output, 4, 8, call->iv, s->key, 64);
      break;
    default:
      call->result = s->sha512hash(s->message, call->output, s->messageLength);
      break;
  }
  call->status = s->status();
  s->calls = s->calls + 1;
}
