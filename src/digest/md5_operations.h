// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace tervane {

// The operations behind the md5digest and md5hash exports.
int md5digest(const void* source, char* output, uint32_t length);
int md5hash(const void* source, unsigned char* output, uint32_t length);

}  // namespace tervane
