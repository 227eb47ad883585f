// SPDX-License-Identifier: Apache-2.0
#include "frame/call_frame.h"

#include <cinttypes>

#include "cipher/hardware_wipe.h"
#include "frame/failure_text.h"
#include "frame/fault_translation.h"
#include "frame/holder.h"
#include "tervane_status.h"

namespace tervane {

namespace {

// The runtime's what() text for an allocation failure; libstdc++'s own
// ("std::bad_alloc") is not the one the library reports.
constexpr char kBadAllocationText[] = "bad allocation";

// A call that ends early may leave key bytes in the frames its steps used
// and in registers: the stack as deep as the call went (and no deeper), and
// the vector registers, are cleared.
void ForgetCallResidue() {
  WipeCallStack();
  WipeVectorRegisters();
}

// Kept out of RunContained, whose frame lies under every call: a host may
// call from a small signal stack, and the fault's own frame needs room.
__attribute__((noinline)) void ReportFault(const platform::FaultRecord& fault) {
  WithFaultException(fault,
                     [](const CSEHException& exception) { OnStructuredException(exception); });
}

}  // namespace

int RunContained(int (*operation)(void*), void* context) {
  int result = 0;
  platform::FaultRecord fault{};
  if (platform::RunGuarded(operation, context, &result, &fault)) return result;
  // The frames between here and the faulting instruction were the library's
  // own (it calls no other code while it touches caller memory).
  platform::NoteStackPointer(fault.stackPointer);
  ForgetCallResidue();
  ReportFault(fault);
  return 0;
}

__attribute__((noinline)) void OnOutOfMemory() {
  DestroyHolder();
  ForgetCallResidue();
  char line[kFailureTextSize];
  platform::SnprintfS(line, sizeof line, platform::kTruncate, "%s", kBadAllocationText);
  PublishFailureText(line);
  platform::SetLastError(ERR_EXCEPTION);
}

__attribute__((noinline)) void OnInvalidParameterReport(InvalidParameterException* report) {
  ForgetCallResidue();
  char line[kFailureTextSize];
  platform::SnprintfS(line, sizeof line, platform::kTruncate, "%d : %" PRIxPTR,
                      static_cast<int>(report->m_nLine), report->m_pReserved);
  PublishFailureText(line);
  delete report;
  platform::SetLastError(ERR_INVALID_PARAMETER);
}

__attribute__((noinline)) void OnStructuredException(const CSEHException& fault) {
  char line[kFailureTextSize];
  // The address as the Windows runtime prints %p: upper-case hex, zero-padded
  // to the width of a pointer, no prefix.
  platform::SnprintfS(line, sizeof line, platform::kTruncate, "%s( %x ) Address: %0*" PRIXPTR,
                      fault.what(), static_cast<unsigned>(fault.GetCode()),
                      static_cast<int>(2 * sizeof(void*)),
                      reinterpret_cast<uintptr_t>(fault.m_pAddress));
  PublishFailureText(line);
  platform::SetLastError(ERR_EXCEPTION);
}

__attribute__((noinline)) void OnOtherException(const char* text) {
  ForgetCallResidue();
  char line[kFailureTextSize];
  platform::SnprintfS(line, sizeof line, platform::kTruncate, "%s", text);
  PublishFailureText(line);
  platform::SetLastError(ERR_EXCEPTION);
}

}  // namespace tervane
