// Turns processor faults and invalid-parameter reports into the typed
// exceptions that the call frame catches.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tervane {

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
