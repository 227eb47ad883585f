// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace tervane {

// The operations behind tervane_digest_begin, _update and _finish: a digest
// whose state lives in the caller's memory between calls.
int DigestBegin(void* state, uint32_t algorithm);
int DigestUpdate(void* state, const void* source, uint32_t length);
int DigestFinish(void* state, unsigned char* output, uint32_t size);

}  // namespace tervane
