// SPDX-License-Identifier: Apache-2.0
#include <windows.h>
// (after windows.h)
#include <mbctype.h>

#include "platform/platform.h"

namespace tervane::platform {

// The runtime's current multibyte code page, as _mbslen counts in it; its
// lead-byte ranges come from the system, so that the count reads no table
// with a key byte as its index.
TextEncoding CurrentTextEncoding() {
  TextEncoding encoding;
  const int page = _getmbcp();
  if (page == 0) return encoding;  // single-byte: the "C" locale
  if (page == CP_UTF8) {
    encoding.kind = TextEncoding::kUtf8;
    return encoding;
  }
  const DWORD status = ::GetLastError();
  CPINFO info{};
  const BOOL known = GetCPInfo(static_cast<UINT>(page), &info);
  ::SetLastError(status);
  if (!known || info.MaxCharSize == 1) return encoding;
  if (info.MaxCharSize != 2) {
    encoding.kind = TextEncoding::kOther;
    return encoding;
  }
  encoding.kind = TextEncoding::kDoubleByte;
  for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
    encoding.leadRanges[i] = info.LeadByte[i];
    encoding.leadRanges[i + 1] = info.LeadByte[i + 1];
    ++encoding.rangeCount;
  }
  return encoding;
}

}  // namespace tervane::platform
