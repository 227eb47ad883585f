// SPDX-License-Identifier: Apache-2.0
// The environment as the C library holds it: what the host set with setenv
// is there too.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace tervane::platform {

std::size_t ReadEnvironment(const char* name, char* buffer, std::size_t size) {
  const char* value = std::getenv(name);
  const std::size_t length = value == nullptr ? 0 : std::strlen(value);
  if (length < size) {
    if (length > 0) std::memcpy(buffer, value, length);
    buffer[length] = '\0';
  }
  return length;
}

}  // namespace tervane::platform
