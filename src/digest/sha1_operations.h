#pragma once

#include <cstdint>

namespace tervane {

// The operations behind the sha1digest and sha1hash exports.
int sha1digest(const void* source, char* output, uint32_t length);
int sha1hash(const void* source, unsigned char* output, uint32_t length);

}  // namespace tervane
