// SPDX-License-Identifier: Apache-2.0
// Incremental digests. Between calls the whole engine context sits in the
// caller's state; each call copies it into its own frame, checks it, runs
// the engine the one-shot calls run (the same processor paths), and copies
// it back only once the step has succeeded, so a refused or faulting call
// leaves the state as it was. Nothing in the state is a pointer: a state
// copied byte for byte is a state of its own.
#include "digest/stream_digest.h"

#include <cstddef>
#include <cstring>

#include "common/call_status.h"
#include "common/caller_memory.h"
#include "common/wipe.h"
#include "digest/md5.h"
#include "digest/sha1.h"
#include "digest/sha512_hash.h"
#include "platform/platform.h"
#include "tervane.h"

namespace tervane {

namespace {

constexpr uint32_t kDigestMagic = 0x54764447;  // "TvDG"

struct Sha512Fields {
  uint64_t state[8];
  uint64_t bitCount[2];
  uint8_t buffer[CSHA512Hash::kBlockSize];
};

struct DigestState {
  uint32_t magic;
  uint32_t algorithm;
  uint32_t check;
  uint32_t reserved;
  union {
    MD5Context md5;
    SHA1Context sha1;
    Sha512Fields sha512;
  };
};
static_assert(sizeof(DigestState) <= TERVANE_DIGEST_STATE_SIZE, "the state outgrew its size");
static_assert(TERVANE_DIGEST_STATE_SIZE % 4 == 0, "states are copied in words");

// Ties the header words together, so that memory that merely starts with
// the magic is not taken for a state.
uint32_t CheckWord(uint32_t magic, uint32_t algorithm) {
  return (magic ^ 0xA5C3F00Du) + algorithm * 0x9E3779B9u;
}

uint32_t DigestSize(uint32_t algorithm) {
  switch (algorithm) {
    case TERVANE_MD5:
      return TERVANE_MD5_SIZE;
    case TERVANE_SHA1:
      return TERVANE_SHA1_SIZE;
    case TERVANE_SHA512:
      return TERVANE_SHA512_SIZE;
    default:
      return 0;
  }
}

// Whether the engine fields could have come from the engine: the copy is
// what the call works on, so a state that changes under the call (another
// thread) cannot pass this test and then steer an index.
bool EngineFieldsValid(const DigestState& state) {
  switch (state.algorithm) {
    case TERVANE_MD5:
      return true;  // its block index is taken modulo 64
    case TERVANE_SHA1:
      return state.sha1.blockIndex < 64 && state.sha1.computed == 0 && state.sha1.corrupted == 0;
    case TERVANE_SHA512:
      return true;  // its block index is taken modulo 128
    default:
      return false;
  }
}

// The caller's state, tested and copied into *copy; 0 or the status that
// refuses it.
uint32_t LoadState(void* state, DigestState* copy) {
  if (!IsAlignedTo(state, TERVANE_STATE_ALIGNMENT)) return ERR_STATE_MISALIGNED;
  const uint32_t status = ProbeStatus(state, TERVANE_DIGEST_STATE_SIZE);
  if (status != TERVANE_ERROR_SUCCESS) return status;
  LoadFromCaller(copy, state);
  if (copy->magic != kDigestMagic || copy->check != CheckWord(copy->magic, copy->algorithm) ||
      !EngineFieldsValid(*copy)) {
    return ERR_STATE_INVALID;
  }
  return TERVANE_ERROR_SUCCESS;
}

// Writes a state to the caller's memory with its magic word zeroed first and
// put back last: should that memory turn unwritable part way (another thread
// changing its protection), what is left there is refused, never taken for
// a state with the fields of two calls.
void StoreState(void* state, const DigestState& from) {
  static_assert(offsetof(DigestState, magic) == 0, "the magic word comes first");
  ZeroWords(state, 1);
  CopyWords(static_cast<unsigned char*>(state) + 4,
            reinterpret_cast<const unsigned char*>(&from) + 4, sizeof from / 4 - 1);
  __asm__ __volatile__("" : : : "memory");
  CopyWords(state, &from, 1);
}

// The SHA-512 engine with a state's fields, and back.
void LoadSha512(const Sha512Fields& fields, CSHA512Hash* engine) {
  std::memcpy(engine->m_aqwState, fields.state, sizeof fields.state);
  std::memcpy(engine->m_aqwBitCount, fields.bitCount, sizeof fields.bitCount);
  std::memcpy(engine->m_abBuffer, fields.buffer, sizeof fields.buffer);
}

void SaveSha512(const CSHA512Hash& engine, Sha512Fields* fields) {
  std::memcpy(fields->state, engine.m_aqwState, sizeof fields->state);
  std::memcpy(fields->bitCount, engine.m_aqwBitCount, sizeof fields->bitCount);
  std::memcpy(fields->buffer, engine.m_abBuffer, sizeof fields->buffer);
}

// Absorbs length (> 0) readable bytes into the copy; 0 or the engine's
// refusal.
uint32_t Absorb(DigestState* state, const uint8_t* bytes, uint32_t length) {
  switch (state->algorithm) {
    case TERVANE_MD5:
      MD5Update(&state->md5, bytes, length);
      return TERVANE_ERROR_SUCCESS;
    case TERVANE_SHA1: {
      const int input = SHA1Input(&state->sha1, bytes, length);
      // A length past 2^64 - 1 bits shows as corrupted, not as the result.
      const int corrupted = input != shaSuccess ? input : state->sha1.corrupted;
      return corrupted == shaSuccess ? TERVANE_ERROR_SUCCESS
                                     : ERR_SHA1_INPUT | static_cast<uint32_t>(corrupted);
    }
    default: {
      CSHA512Hash engine;
      LoadSha512(state->sha512, &engine);
      engine.Update(bytes, length);
      SaveSha512(engine, &state->sha512);
      return TERVANE_ERROR_SUCCESS;  // the engine wipes itself on leaving
    }
  }
}

// Finishes the copy into digest; 0 or the engine's refusal.
uint32_t Conclude(DigestState* state, uint8_t* digest) {
  switch (state->algorithm) {
    case TERVANE_MD5:
      MD5Final(digest, &state->md5);
      return TERVANE_ERROR_SUCCESS;
    case TERVANE_SHA1: {
      const int result = SHA1Result(&state->sha1, digest);
      return result == shaSuccess ? TERVANE_ERROR_SUCCESS
                                  : ERR_SHA1_RESULT | static_cast<uint32_t>(result);
    }
    default: {
      CSHA512Hash engine;
      LoadSha512(state->sha512, &engine);
      engine.Final(digest);
      return TERVANE_ERROR_SUCCESS;
    }
  }
}

}  // namespace

int DigestBegin(void* state, uint32_t algorithm) {
  if (!IsAlignedTo(state, TERVANE_STATE_ALIGNMENT)) return Finish(ERR_STATE_MISALIGNED);
  if (platform::IsBadWritePtr(state, TERVANE_DIGEST_STATE_SIZE)) {
    return Finish(ERR_TARGET_UNWRITABLE);
  }
  if (DigestSize(algorithm) == 0) return Finish(ERR_DIGEST_ALGORITHM);

  DigestState fresh;
  std::memset(&fresh, 0, sizeof fresh);
  fresh.magic = kDigestMagic;
  fresh.algorithm = algorithm;
  fresh.check = CheckWord(kDigestMagic, algorithm);
  if (algorithm == TERVANE_MD5) {
    MD5Init(&fresh.md5);
  } else if (algorithm == TERVANE_SHA1) {
    SHA1Reset(&fresh.sha1);
  } else {
    CSHA512Hash engine;
    engine.Init();
    SaveSha512(engine, &fresh.sha512);
  }
  StoreState(state, fresh);
  ZeroWords(static_cast<unsigned char*>(state) + sizeof fresh,
            (TERVANE_DIGEST_STATE_SIZE - sizeof fresh) / 4);
  return Finish(TERVANE_ERROR_SUCCESS);
}

int DigestUpdate(void* state, const void* source, uint32_t length) {
  DigestState copy;
  uint32_t status = LoadState(state, &copy);
  if (status == TERVANE_ERROR_SUCCESS && length > 0) {
    if (platform::IsBadReadPtr(source, length)) {
      status = ERR_SOURCE_UNREADABLE;
    } else {
      status = Absorb(&copy, static_cast<const uint8_t*>(source), length);
      if (status == TERVANE_ERROR_SUCCESS) StoreState(state, copy);
    }
  }
  SecureZeroObject(copy);
  return Finish(status);
}

int DigestFinish(void* state, unsigned char* output, uint32_t size) {
  DigestState copy;
  uint32_t status = LoadState(state, &copy);
  const uint32_t digestSize = status == TERVANE_ERROR_SUCCESS ? DigestSize(copy.algorithm) : 0;
  if (status == TERVANE_ERROR_SUCCESS &&
      (size < digestSize || platform::IsBadWritePtr(output, digestSize))) {
    status = ERR_TARGET_UNWRITABLE;
  }
  uint8_t digest[TERVANE_SHA512_SIZE];
  if (status == TERVANE_ERROR_SUCCESS) status = Conclude(&copy, digest);
  if (status == TERVANE_ERROR_SUCCESS) {
    // The state ends before the digest is written: an output that overlaps
    // it still receives the whole digest.
    ZeroWords(state, TERVANE_DIGEST_STATE_SIZE / 4);
    CopyWords(output, digest, digestSize / 4);
  }
  SecureZeroObject(digest);
  SecureZeroObject(copy);
  return Finish(status);
}

}  // namespace tervane
