// SPDX-License-Identifier: Apache-2.0
// The library's status codes by name, for messages.
#pragma once

#include <cstdint>
#include <string>

namespace tervane::cli {

// "ERR_MD5_EMPTY (0x24200001)"; the SHA-1 engine codes with the engine's
// status they carry, "ERR_SHA1_INPUT+1 (0x24100201)"; an unknown code as
// "status 0x...".
std::string StatusText(uint32_t status);

}  // namespace tervane::cli
