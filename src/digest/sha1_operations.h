// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace tervane {

struct SHA1Context;

// The operations behind the sha1digest and sha1hash exports.
int sha1digest(const void* source, char* output, uint32_t length);
int sha1hash(const void* source, unsigned char* output, uint32_t length);

// The middle of both operations: absorbs source into an open context and
// finishes the digest. Returns 0, or the engine's status folded into
// ERR_SHA1_INPUT or ERR_SHA1_RESULT.
uint32_t SHA1AbsorbAndFinish(SHA1Context* context, const uint8_t* source, uint32_t length,
                             uint8_t* digest);

}  // namespace tervane
