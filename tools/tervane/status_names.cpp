// SPDX-License-Identifier: Apache-2.0
#include "status_names.h"

#include <cstdio>

#include "tervane_status.h"

namespace tervane::cli {

namespace {

// A status code paired with the name printed for it.
struct Named {
  uint32_t code;
  const char* name;
};

// Matched against the whole status, checked first so an exact entry wins over the engine families
// below.
const Named kExact[] = {
    {TERVANE_ERROR_SUCCESS, "ERROR_SUCCESS"},
    {ERR_SOURCE_UNREADABLE, "ERR_SOURCE_UNREADABLE"},
    {ERR_TARGET_UNWRITABLE, "ERR_TARGET_UNWRITABLE"},
    {ERR_INVALID_PARAMETER, "ERR_INVALID_PARAMETER"},
    {ERR_STATE_INVALID, "ERR_STATE_INVALID"},
    {ERR_STATE_MISALIGNED, "ERR_STATE_MISALIGNED"},
    {ERR_DIGEST_ALGORITHM, "ERR_DIGEST_ALGORITHM"},
    {ERR_SHA1_EMPTY, "ERR_SHA1_EMPTY"},
    {ERR_MD5_EMPTY, "ERR_MD5_EMPTY"},
    {ERR_CIPHER_LENGTH, "ERR_CIPHER_LENGTH"},
    {ERR_CIPHER_BLOCK_SIZE, "ERR_CIPHER_BLOCK_SIZE"},
    {ERR_CIPHER_KEY_SIZE, "ERR_CIPHER_KEY_SIZE"},
    {ERR_CIPHER_KEY_TOO_LONG, "ERR_CIPHER_KEY_TOO_LONG"},
    {ERR_CIPHER_ENCRYPT_FAILED, "ERR_CIPHER_ENCRYPT_FAILED"},
    {ERR_CIPHER_PARTIAL_BLOCK, "ERR_CIPHER_PARTIAL_BLOCK"},
    {ERR_CIPHER_DECRYPT_FAILED, "ERR_CIPHER_DECRYPT_FAILED"},
    {ERR_SHA512_EMPTY, "ERR_SHA512_EMPTY"},
    {ERR_CALL_REENTERED, "ERR_CALL_REENTERED"},
    {ERR_EXCEPTION, "ERR_EXCEPTION"},
};

// The SHA-1 codes that carry the engine's own status in their low bits.
const Named kWithEngineStatus[] = {
    {ERR_SHA1_INPUT, "ERR_SHA1_INPUT"},
    {ERR_SHA1_RESULT, "ERR_SHA1_RESULT"},
};
// The low eight bits hold the engine's own status and are masked off before comparing.
constexpr uint32_t kEngineStatusBits = 0xFF;

// Eight zero-padded upper-case hex digits.
std::string Hex(uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace

std::string StatusText(uint32_t status) {
  for (const Named& named : kExact) {
    if (named.code == status) return std::string(named.name) + " (" + Hex(status) + ")";
  }
  // A status whose bits above the low byte equal one of these codes prints as that name, then "+"
  // and the low byte in decimal.
  for (const Named& named : kWithEngineStatus) {
    if ((status & ~kEngineStatusBits) == named.code) {
      return std::string(named.name) + "+" + std::to_string(status & kEngineStatusBits) + " (" +
             Hex(status) + ")";
    }
  }
  // A code in neither table still shows its value.
  return "status " + Hex(status);
}

}  // namespace tervane::cli
