// SPDX-License-Identifier: Apache-2.0
// One invalid-parameter report of the runtime, thrown as a pointer; whoever
// catches it owns it and deletes it.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/platform.h"

namespace tervane {

class InvalidParameterException : public std::exception {
 public:
  InvalidParameterException();
  ~InvalidParameterException() override;

  void SetReport(const platform::ReportChar* expression, const platform::ReportChar* function,
                 const platform::ReportChar* file, uint32_t line, uintptr_t reserved);

  platform::ReportChar m_szExpression[1029];
  platform::ReportChar m_szFunction[321];
  platform::ReportChar m_szFile[301];
  uint32_t m_nLine;
  uintptr_t m_pReserved;

 private:
  void Clear();
};

}  // namespace tervane
