// SPDX-License-Identifier: Apache-2.0
// tervane_paths: tells a host which implementation each algorithm takes on
// this machine, with the feature switch applied, and which of the switch's
// names it did not know.
#include <cstdio>

#include "common/cpu_features.h"
#include "common/path_names.h"
#include "platform/platform.h"
#include "tervane.h"

extern "C" TERVANE_API uint32_t TERVANE_CALL tervane_paths(char* buffer, uint32_t size) {
  char text[384];
  const char* ignored = tervane::cpu::IgnoredSwitchNames();
  const int n =
      std::snprintf(text, sizeof text,
                    "md5=%s sha1=%s sha512=%s rijndael128=%s rijndael192=%s "
                    "rijndael256=%s%s%s",
                    tervane::Md5PathName(), tervane::Sha1PathName(), tervane::Sha512PathName(),
                    tervane::RijndaelPathName(4), tervane::RijndaelPathName(6),
                    tervane::RijndaelPathName(8), ignored[0] != '\0' ? " ignored=" : "", ignored);
  const uint32_t length = n < 0 ? 0 : static_cast<uint32_t>(n);
  tervane::platform::FaultSignalsOpen faultSignals;
  if (size > 0 && !tervane::platform::IsBadWritePtr(buffer, size)) {
    const uint32_t copied = length < size - 1 ? length : size - 1;
    for (uint32_t i = 0; i < copied; ++i) buffer[i] = text[i];
    buffer[copied] = '\0';
  }
  return length;
}
