// SPDX-License-Identifier: Apache-2.0
// Turns processor faults and invalid-parameter reports into the typed
// exceptions that the call frame catches.
#pragma once

#include <cstdint>

#include "frame/seh_exception.h"
#include "platform/platform.h"

namespace tervane {

// Hands the CSEHException subclass for record's code, built from record, to
// use(const CSEHException&).
template <typename Use>
void WithFaultException(const platform::FaultRecord& record, Use use) {
  switch (record.code) {
    case 0xC0000005:
      return use(access_violation(record));
    case 0xC0000025:
      return use(noncontinuable_exception(record));
    case 0xC000008C:
      return use(array_bounds_exceeded(record));
    case 0xC000008D:
      return use(flt_denormal_operand(record));
    case 0xC000008E:
    case 0xC0000094:
      return use(divide_by_zero(record));
    case 0xC000008F:
      return use(flt_inexact_result(record));
    case 0xC0000091:
    case 0xC0000095:
      return use(overflow(record));
    case 0xC0000092:
      return use(flt_stack_check(record));
    case 0xC0000093:
      return use(flt_underflow(record));
    case 0xC0000096:
      return use(priv_instruction(record));
    default:
      return use(CSEHException(record));
  }
}

// Throws the CSEHException subclass for record's code; never returns.
[[noreturn]] void TranslateStructuredException(uint32_t code, const platform::FaultRecord* record);

// The invalid-parameter handler: throws a new InvalidParameterException*
// filled from the report, or an empty one when filling it failed.
[[noreturn]] void OnInvalidParameter(const platform::ReportChar* expression,
                                     const platform::ReportChar* function,
                                     const platform::ReportChar* file, uint32_t line,
                                     uintptr_t reserved);

// Put both in force at process attach, and take them away at detach.
void InstallTranslators();
void RemoveTranslators();

}  // namespace tervane
