// SPDX-License-Identifier: Apache-2.0
// The cipher's vectors are drawn through this seam rather than straight from
// RandomWord, so that the library's tests can stand in a failing or scripted
// source. Nothing in the library replaces the source.
#pragma once

#include <cstdint>

namespace tervane::platform {

using RandomWordSource = bool (*)(uint32_t* value);

// One 32-bit value from the current source (the system's, RandomWord, unless
// replaced); false when the source failed.
bool DrawRandomWord(uint32_t* value);

// Puts source in place of the current one, or the system's back for nullptr;
// returns the source it replaces (nullptr for the system's).
RandomWordSource SetRandomWordSource(RandomWordSource source);

}  // namespace tervane::platform
