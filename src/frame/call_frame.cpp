#include "frame/call_frame.h"

#include <cinttypes>

#include "cipher/aes.h"
#include "frame/failure_text.h"
#include "frame/fault_translation.h"
#include "frame/holder.h"
#include "tervane_status.h"

namespace tervane {

namespace {

// The runtime's what() text for an allocation failure; libstdc++'s own
// ("std::bad_alloc") is not the one the library reports.
constexpr char kBadAllocationText[] = "bad allocation";

// A call that ends by an exception may leave a keyed engine behind; no key
// material outlives the call, whatever ended it.
void ForgetKeyState() {
  if (g_pTervane != nullptr && g_pTervane->m_pAES != nullptr) g_pTervane->m_pAES->WipeKeyState();
}

}  // namespace

int RunContained(int (*operation)(void*), void* context) {
  int result = 0;
  platform::FaultRecord fault{};
  if (!platform::RunGuarded(operation, context, &result, &fault)) {
    TranslateStructuredException(fault.code, &fault);
  }
  return result;
}

void OnAbandonedCall() { ForgetKeyState(); }

void OnOutOfMemory() {
  DestroyHolder();
  platform::SnprintfS(g_szLastErrorText, sizeof g_szLastErrorText, platform::kTruncate, "%s",
                      kBadAllocationText);
  platform::SetLastError(ERR_EXCEPTION);
}

void OnInvalidParameterReport(InvalidParameterException* report) {
  ForgetKeyState();
  platform::SnprintfS(g_szLastErrorText, sizeof g_szLastErrorText, platform::kTruncate,
                      "%d : %" PRIxPTR, static_cast<int>(report->m_nLine), report->m_pReserved);
  delete report;
  platform::SetLastError(ERR_INVALID_PARAMETER);
}

void OnStructuredException(const CSEHException& fault) {
  ForgetKeyState();
  // The address as the Windows runtime prints %p: upper-case hex, zero-padded
  // to the width of a pointer, no prefix.
  platform::SnprintfS(g_szLastErrorText, sizeof g_szLastErrorText, platform::kTruncate,
                      "%s( %x ) Address: %0*" PRIXPTR, fault.what(),
                      static_cast<unsigned>(fault.GetCode()), static_cast<int>(2 * sizeof(void*)),
                      reinterpret_cast<uintptr_t>(fault.m_pAddress));
  platform::SetLastError(ERR_EXCEPTION);
}

void OnOtherException(const char* text) {
  ForgetKeyState();
  platform::SnprintfS(g_szLastErrorText, sizeof g_szLastErrorText, platform::kTruncate, "%s", text);
  platform::SetLastError(ERR_EXCEPTION);
}

}  // namespace tervane
