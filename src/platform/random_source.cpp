// SPDX-License-Identifier: Apache-2.0
#include "platform/random_source.h"

#include "platform/platform.h"

namespace tervane::platform {

namespace {
// Null selects the system's RandomWord; any other value is called in its place by DrawRandomWord.
// It is a plain global, read and written without a lock.
RandomWordSource g_replacement = nullptr;
}

bool DrawRandomWord(uint32_t* value) {
  return g_replacement != nullptr ? g_replacement(value) : RandomWord(value);
}

RandomWordSource SetRandomWordSource(RandomWordSource source) {
  const RandomWordSource previous = g_replacement;
  g_replacement = source;
  return previous;
}

}  // namespace tervane::platform
