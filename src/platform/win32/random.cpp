// SPDX-License-Identifier: Apache-2.0
// rand_s draws from the system generator; the runtime declares it only when
// asked to, before its header is first read.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/platform.h"

namespace tervane::platform {

bool RandomWord(uint32_t* value) {
  unsigned int drawn = 0;
  if (rand_s(&drawn) != 0) return false;
  *value = drawn;
  return true;
}

}  // namespace tervane::platform
