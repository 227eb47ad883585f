// SPDX-License-Identifier: Apache-2.0
// CBC in pieces. The state in the caller's memory holds the shape, the
// round keys of its direction and the chaining value; each call copies it
// into its own frame and tests it before use. Every failure after the state
// has been found to be one of ours wipes it (a begun stream ends there), as
// does a processor fault while a call works on it; the copies in the call's
// frame are wiped on every way out.
#include "cipher/stream_cipher.h"

#include <cstddef>

#include "cipher/aes.h"
#include "cipher/cipher_operations.h"
#include "cipher/hardware_wipe.h"
#include "common/bytes.h"
#include "common/call_status.h"
#include "common/caller_memory.h"
#include "common/key_text.h"
#include "common/wipe.h"
#include "frame/call_frame.h"
#include "frame/fault_translation.h"
#include "platform/platform.h"
#include "platform/random_source.h"
#include "tervane.h"

namespace tervane {

namespace {

constexpr uint32_t kCbcMagic = 0x54764342;  // "TvCB"
constexpr std::size_t kMaxRoundKeyWords = 120;

struct CbcState {
  uint32_t magic;
  uint32_t check;
  uint32_t blockWords;
  uint32_t keyWords;
  uint32_t encrypting;
  uint32_t reserved[3];
  uint8_t chain[32];
  uint32_t roundKeys[kMaxRoundKeyWords];
};
static_assert(sizeof(CbcState) <= TERVANE_CBC_STATE_SIZE, "the state outgrew its size");
static_assert(TERVANE_CBC_STATE_SIZE % 4 == 0, "states are copied in words");

uint32_t CheckWord(const CbcState& state) {
  return (state.magic ^ 0x3C5AA5C3u) + state.blockWords * 0x9E3779B9u +
         state.keyWords * 0x85EBCA6Bu + state.encrypting * 0xC2B2AE35u;
}

void EndState(void* state) { ZeroWords(state, TERVANE_CBC_STATE_SIZE / 4); }

// Runs steps; should a processor fault end them, wipe() runs first and the
// fault is then reported as the call frame reports one (status and failure
// text, no exception), and false comes back: the caller returns at once. A
// C++ exception (an invalid-parameter report) runs wipe() and goes on.
template <typename Steps, typename Wipe>
bool WipingOnFault(Steps steps, Wipe wipe) {
  int result = 0;
  platform::FaultRecord fault{};
  bool finished = false;
  try {
    finished = platform::RunGuarded(
        [](void* context) {
          (*static_cast<Steps*>(context))();
          return 1;
        },
        &steps, &result, &fault);
  } catch (...) {
    wipe();
    throw;
  }
  if (finished) return true;
  wipe();
  // The frames down to the faulting instruction were the library's own.
  platform::NoteStackPointer(fault.stackPointer);
  WipeCallStack();
  WipeVectorRegisters();
  WithFaultException(fault,
                     [](const CSEHException& exception) { OnStructuredException(exception); });
  return false;
}

// The caller's state, tested and copied into *copy; 0 or the status that
// refuses it.
uint32_t LoadState(void* state, CbcState* copy) {
  if (!IsAlignedTo(state, TERVANE_STATE_ALIGNMENT)) return ERR_STATE_MISALIGNED;
  const uint32_t status = ProbeStatus(state, TERVANE_CBC_STATE_SIZE);
  if (status != TERVANE_ERROR_SUCCESS) return status;
  LoadFromCaller(copy, state);
  if (copy->magic != kCbcMagic || !IsRijndaelSize(copy->blockWords) ||
      !IsRijndaelSize(copy->keyWords) || copy->encrypting > 1 || copy->check != CheckWord(*copy)) {
    return ERR_STATE_INVALID;
  }
  return TERVANE_ERROR_SUCCESS;
}

// Whether key bytes lie in the state. A begin wipes the state before it
// reads the key: keyed from there, the stream would take zeros for the key
// and still succeed.
bool KeyInState(const char* key, uint32_t keyWords, void* state) {
  return Overlap(key, 4 * std::size_t{keyWords}, state, TERVANE_CBC_STATE_SIZE);
}

// Where a begin may put its state: 0, or the status that refuses the place
// (and then nothing is written there).
uint32_t CheckStatePlace(void* state) {
  if (!IsAlignedTo(state, TERVANE_STATE_ALIGNMENT)) return ERR_STATE_MISALIGNED;
  if (platform::IsBadWritePtr(state, TERVANE_CBC_STATE_SIZE)) return ERR_TARGET_UNWRITABLE;
  return TERVANE_ERROR_SUCCESS;
}

// Expands the key into a new state for the direction and stores it, vector
// and all, in the caller's memory; false when a fault ended it (reported).
__attribute__((noinline)) bool KeyState(void* state, uint32_t blockWords, uint32_t keyWords,
                                        const uint8_t* vector, const char* key, bool encrypting) {
  CbcState fresh;
  uint8_t keyBytes[32];
  CAES engine;
  const bool done = WipingOnFault(
      [&] {
        // The key bytes are read into the call by the library's own copy.
        CopyIn(keyBytes, key, 4 * std::size_t{keyWords});
        engine.SetKey(static_cast<int>(blockWords), static_cast<int>(keyWords), keyBytes,
                      encrypting ? CAES::KeyUse::kEncryptOnly : CAES::KeyUse::kBoth);
        SecureZeroObject(keyBytes);
        SecureZeroObject(fresh);
        fresh.magic = kCbcMagic;
        fresh.blockWords = blockWords;
        fresh.keyWords = keyWords;
        fresh.encrypting = encrypting ? 1 : 0;
        fresh.check = CheckWord(fresh);
        for (std::size_t i = 0; i < 4 * std::size_t{blockWords}; ++i) fresh.chain[i] = vector[i];
        // Only the words the schedule wrote: the rest stay zero.
        const uint32_t* keys = encrypting ? engine.m_adwEncKey : engine.m_adwDecKey;
        const std::size_t used =
            static_cast<std::size_t>(engine.m_nBlockWords) * (engine.m_nRounds + 1);
        for (std::size_t i = 0; i < used && i < kMaxRoundKeyWords; ++i) {
          fresh.roundKeys[i] = keys[i];
        }
        engine.WipeKeyState();
        StoreToCaller(state, fresh);
        ZeroWords(static_cast<unsigned char*>(state) + sizeof fresh,
                  (TERVANE_CBC_STATE_SIZE - sizeof fresh) / 4);
      },
      [&] {
        engine.WipeKeyState();
        SecureZeroObject(keyBytes);
        SecureZeroObject(fresh);
        EndState(state);
      });
  SecureZeroObject(fresh);
  return done;
}

template <typename Steps>
int ForgettingKeyResidue(Steps steps) {
  const int result = steps();
  // The stack as deep as the keyed steps went (each path notes its depth),
  // and the vector registers.
  WipeCallStack();
  WipeVectorRegisters();
  return result;
}

__attribute__((noinline)) int EncryptBeginSteps(void* state, uint32_t blockWords, uint32_t keyWords,
                                                unsigned char* iv, const char* key) {
  const uint32_t place = CheckStatePlace(state);
  if (place != TERVANE_ERROR_SUCCESS) return Finish(place);
  // Whatever the state held ends here, keys and all, whether or not this
  // begin succeeds.
  EndState(state);
  uint32_t status = CheckSizesAndKey(blockWords, keyWords, key);
  const std::size_t blockBytes = 4 * std::size_t{blockWords};
  if (status == TERVANE_ERROR_SUCCESS) status = ProbeStatus(iv, blockBytes);
  if (status == TERVANE_ERROR_SUCCESS && (Overlap(iv, blockBytes, key, 4 * std::size_t{keyWords}) ||
                                          Overlap(iv, blockBytes, state, TERVANE_CBC_STATE_SIZE) ||
                                          KeyInState(key, keyWords, state))) {
    status = ERR_INVALID_PARAMETER;
  }
  uint8_t vector[32];
  if (status == TERVANE_ERROR_SUCCESS && !DrawVector(vector, blockWords)) {
    // Never a stream under a predictable vector, and none handed back.
    ZeroWords(iv, blockBytes / 4);
    status = ERR_CIPHER_ENCRYPT_FAILED;
  }
  if (status == TERVANE_ERROR_SUCCESS) {
    if (!KeyState(state, blockWords, keyWords, vector, key, true)) {
      SecureZeroObject(vector);
      return 0;
    }
    CopyWords(iv, vector, blockBytes / 4);
  }
  SecureZeroObject(vector);
  return Finish(status);
}

__attribute__((noinline)) int DecryptBeginSteps(void* state, uint32_t blockWords, uint32_t keyWords,
                                                const unsigned char* iv, const char* key) {
  const uint32_t place = CheckStatePlace(state);
  if (place != TERVANE_ERROR_SUCCESS) return Finish(place);
  EndState(state);
  const uint32_t status = CheckSizesAndKey(blockWords, keyWords, key);
  if (status != TERVANE_ERROR_SUCCESS) return Finish(status);
  // The state is zero by now: a key or a vector in it would be read as zeros.
  if (KeyInState(key, keyWords, state) ||
      Overlap(iv, 4 * std::size_t{blockWords}, state, TERVANE_CBC_STATE_SIZE)) {
    return Finish(ERR_INVALID_PARAMETER);
  }
  // The vector is read unchecked, as decrypt reads it: whole, into the
  // call, before anything is keyed.
  uint8_t vector[32];
  if (!WipingOnFault([&] { CopyIn(vector, iv, 4 * std::size_t{blockWords}); },
                     [&] { EndState(state); })) {
    return 0;
  }
  const bool keyed = KeyState(state, blockWords, keyWords, vector, key, false);
  SecureZeroObject(vector);
  return keyed ? Finish(TERVANE_ERROR_SUCCESS) : 0;
}

__attribute__((noinline)) int UpdateSteps(void* state, unsigned char* data, uint32_t length) {
  CbcState copy;
  uint32_t status = LoadState(state, &copy);
  if (status != TERVANE_ERROR_SUCCESS) {
    SecureZeroObject(copy);
    return Finish(status);
  }
  const uint32_t blockBytes = 4 * copy.blockWords;
  if (length % blockBytes != 0) {
    status = ERR_CIPHER_PARTIAL_BLOCK;
  } else if (length > 0) {
    status = ProbeStatus(data, length);
    if (status == TERVANE_ERROR_SUCCESS && Overlap(data, length, state, TERVANE_CBC_STATE_SIZE)) {
      status = ERR_INVALID_PARAMETER;
    }
  }
  if (status == TERVANE_ERROR_SUCCESS && length > 0) {
    const bool done = WipingOnFault(
        [&] {
          CAES::ContinueCBC(static_cast<int>(copy.blockWords), static_cast<int>(copy.keyWords),
                            copy.roundKeys, copy.chain, data, length / blockBytes,
                            copy.encrypting == 1);
          CopyWords(static_cast<unsigned char*>(state) + offsetof(CbcState, chain), copy.chain,
                    sizeof copy.chain / 4);
        },
        [&] {
          SecureZeroObject(copy);
          EndState(state);
        });
    if (!done) return 0;
  }
  if (status != TERVANE_ERROR_SUCCESS) EndState(state);
  SecureZeroObject(copy);
  return Finish(status);
}

}  // namespace

int CbcEncryptBegin(void* state, uint32_t blockWords, uint32_t keyWords, unsigned char* iv,
                    const char* key) {
  return ForgettingKeyResidue(
      [=] { return EncryptBeginSteps(state, blockWords, keyWords, iv, key); });
}

int CbcDecryptBegin(void* state, uint32_t blockWords, uint32_t keyWords, const unsigned char* iv,
                    const char* key) {
  return ForgettingKeyResidue(
      [=] { return DecryptBeginSteps(state, blockWords, keyWords, iv, key); });
}

int CbcUpdate(void* state, unsigned char* data, uint32_t length) {
  return ForgettingKeyResidue([=] { return UpdateSteps(state, data, length); });
}

int CbcEnd(void* state) {
  CbcState copy;
  const uint32_t status = LoadState(state, &copy);
  if (status == TERVANE_ERROR_SUCCESS) EndState(state);
  SecureZeroObject(copy);
  return Finish(status);
}

}  // namespace tervane
