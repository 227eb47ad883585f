#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

// Renders digestSize bytes as lowercase hex text into output, which holds
// exactly 2 * digestSize + 1 bytes: zeroed first, then each byte formatted on
// its own and appended with the bounded functions.
void WriteHexDigest(const uint8_t* digest, std::size_t digestSize, char* output);

}  // namespace tervane
