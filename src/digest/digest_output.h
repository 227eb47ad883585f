#pragma once

#include <cstddef>
#include <cstdint>

namespace tervane {

// The last steps of the MD5 and SHA-1 operations. With the digest computed,
// or refused with `status`, test the caller's output only now, hand the
// digest over, wipe it and set the status. Return the export's result.
//
// As text: 2 * digestSize lowercase hex digits and a NUL, each byte formatted
// on its own and appended with the bounded functions into the zeroed output.
int DeliverHexDigest(uint32_t status, uint8_t* digest, std::size_t digestSize, char* output);
// As the raw digestSize bytes.
int DeliverRawDigest(uint32_t status, uint8_t* digest, std::size_t digestSize,
                     unsigned char* output);

}  // namespace tervane
