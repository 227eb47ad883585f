// SPDX-License-Identifier: Apache-2.0
#include "digest/sha512_operations.h"

#include "digest/sha512_hash.h"
#include "platform/platform.h"
#include "tervane_status.h"

namespace tervane {

namespace {

uint32_t StatusOf(Sha512Refusal refusal) {
  switch (refusal) {
    case Sha512Refusal::kNone:
      return TERVANE_ERROR_SUCCESS;
    case Sha512Refusal::kTargetUnwritable:
      return ERR_TARGET_UNWRITABLE;
    case Sha512Refusal::kSourceUnreadable:
      return ERR_SOURCE_UNREADABLE;
    case Sha512Refusal::kEmpty:
      return ERR_SHA512_EMPTY;
  }
  return ERR_EXCEPTION;
}

// The engine is the call's own, on its stack; it wipes its message state
// when the digest is done and again when it goes.
template <typename Digest>
int RunOnEngine(Digest digest) {
  CSHA512Hash engine;
  Sha512Refusal refusal = Sha512Refusal::kNone;
  const int result = digest(engine, &refusal);
  // Reported like every other digest, so the host never reads a status
  // left over from an earlier call.
  platform::SetLastError(StatusOf(refusal));
  return result;
}

}  // namespace

int sha512digest(const void* source, char* output, uint32_t length) {
  return RunOnEngine([=](CSHA512Hash& engine, Sha512Refusal* refusal) {
    return engine.HexDigest(source, output, length, refusal);
  });
}

int sha512hash(const void* source, unsigned char* output, uint32_t length) {
  return RunOnEngine([=](CSHA512Hash& engine, Sha512Refusal* refusal) {
    return engine.RawDigest(source, output, length, refusal);
  });
}

}  // namespace tervane
