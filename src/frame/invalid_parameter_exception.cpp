// SPDX-License-Identifier: Apache-2.0
#include "frame/invalid_parameter_exception.h"

#include <cstring>

namespace tervane {

namespace {

// This one-element terminator is what a field receives when its text is null.
const platform::ReportChar kEmpty[] = {0};

// The copy asks for N-1 characters at most, so it never reaches the refusal path. For example,
// with N=301 and a 500-character file name, BoundedLength stops at 300, and 300 characters plus a
// terminator are stored.
template <std::size_t N>
void CopyReportText(platform::ReportChar (&field)[N], const platform::ReportChar* text) {
  if (text == nullptr) {
    platform::WcscpyS(field, N, kEmpty);
    return;
  }
  std::memset(field, 0, sizeof field);
  platform::WcsncpyS(field, N, text, N - 1);
}

}  // namespace

// Clear zeroes only the first character of each text field, which leaves each field an empty
// string.
InvalidParameterException::InvalidParameterException() { Clear(); }

InvalidParameterException::~InvalidParameterException() { Clear(); }

void InvalidParameterException::Clear() {
  m_szExpression[0] = 0;
  m_szFunction[0] = 0;
  m_szFile[0] = 0;
  m_nLine = 0;
  m_pReserved = 0;
}

// Reading the three texts can fault on a bad pointer, which is why MakeReport runs this under the
// fault guard.
void InvalidParameterException::SetReport(const platform::ReportChar* expression,
                                          const platform::ReportChar* function,
                                          const platform::ReportChar* file, uint32_t line,
                                          uintptr_t reserved) {
  CopyReportText(m_szExpression, expression);
  CopyReportText(m_szFunction, function);
  CopyReportText(m_szFile, file);
  m_nLine = line;
  m_pReserved = reserved;
}

}  // namespace tervane
