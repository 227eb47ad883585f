// SPDX-License-Identifier: Apache-2.0
// The SHA-1 compression over whole 64-byte blocks, one function per CPU
// path; sha1.cpp decides which one runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

// Compresses count consecutive blocks into the five chaining words.
using Sha1BlocksFunction = void (*)(uint32_t hash[5], const uint8_t* blocks, std::size_t count);

// The SHA extensions (sha1rnds4, sha1nexte, sha1msg1/2); needs SSSE3 and
// SSE4.1 as well.
void Sha1BlocksShaNi(uint32_t hash[5], const uint8_t* blocks, std::size_t count);

}  // namespace tervane
