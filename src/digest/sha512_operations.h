// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace tervane {

// The operations behind the sha512digest and sha512hash exports.
int sha512digest(const void* source, char* output, uint32_t length);
int sha512hash(const void* source, unsigned char* output, uint32_t length);

}  // namespace tervane
