// Digests as lowercase hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

// Writes the 2 * count lowercase hex digits of bytes (each byte's high
// nibble first) and a NUL at text: 2 * count + 1 bytes, nothing past them.
// No branch and no memory address depends on the bytes' values.
void WriteHexText(const uint8_t* bytes, std::size_t count, char* text);

}  // namespace tervane
