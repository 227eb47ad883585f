// SPDX-License-Identifier: Apache-2.0
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace tervane::platform {

// The encoding of the C library's current locale (LC_CTYPE), which is what
// its multibyte functions decode.
TextEncoding CurrentTextEncoding() {
  TextEncoding encoding;
  if (MB_CUR_MAX == 1) return encoding;
  const char* codeset = nl_langinfo(CODESET);
  encoding.kind = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0 ? TextEncoding::kUtf8
                                                                           : TextEncoding::kOther;
  return encoding;
}

}  // namespace tervane::platform
