// SPDX-License-Identifier: Apache-2.0
// What a POSIX fault signal stands for in Windows terms: the exception code
// Windows would raise for the same fault, and the faulting instruction.
#pragma once

#include <signal.h>

#include <cstdint>

namespace tervane::platform {

uint32_t WindowsFaultCode(int signal, const siginfo_t* info, const void* machineContext);

// The address of the instruction that faulted, as Windows' ExceptionAddress.
void* FaultingInstruction(const siginfo_t* info, const void* machineContext);

}  // namespace tervane::platform
