#include "digest/sha512_operations.h"

#include <new>

#include "digest/sha512_hash.h"
#include "frame/holder.h"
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

// The engine on the holder, created by the first SHA-512 call before any
// argument is looked at. If it cannot be created the slot stays empty and
// the frame handles the out-of-memory failure.
template <typename Digest>
int RunOnEngine(Digest digest) {
  CTervane* holder = g_pTervane;
  try {
    if (holder->m_pSHA512 == nullptr) holder->m_pSHA512 = new CSHA512Hash();
    Sha512Refusal refusal = Sha512Refusal::kNone;
    const int result = digest(*holder->m_pSHA512, &refusal);
    // Reported like every other digest, so the host never reads a status
    // left over from an earlier call.
    platform::SetLastError(StatusOf(refusal));
    return result;
  } catch (const std::bad_alloc&) {
    holder->m_pSHA512 = nullptr;
    throw;
  }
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
