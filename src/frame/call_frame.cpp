#include "frame/call_frame.h"

#include <cinttypes>

#include "cipher/aes.h"
#include "cipher/hardware_wipe.h"
#include "frame/failure_text.h"
#include "frame/fault_translation.h"
#include "frame/holder.h"
#include "tervane_status.h"

namespace tervane {

namespace {

// The calling thread's call, if it is inside one, and whether it holds the
// call lock: the lock knows its owner, so a call the host jumped out of can
// be recovered by the same thread's next call.
struct ThreadCall {
  CallScope* active;
  bool holdsLock;
};
TERVANE_FAST_TLS thread_local ThreadCall t_call = {nullptr, false};

// The runtime's what() text for an allocation failure; libstdc++'s own
// ("std::bad_alloc") is not the one the library reports.
constexpr char kBadAllocationText[] = "bad allocation";

// How far below the frame a call that ends by an exception may have left
// secrets: its own frames, the fault's signal frame or exception record with
// every register in it, and the unwinder's frames.
constexpr std::size_t kFaultStackBytes = 16384;

// A call that ends by an exception may leave a keyed engine behind, and key
// bytes on the stack or in registers; none outlives the call, whatever ended
// it. Runs under the call lock.
void ForgetKeyState() {
  if (g_pTervane != nullptr && g_pTervane->m_pAES != nullptr) g_pTervane->m_pAES->WipeKeyState();
  WipeStackBelow(kFaultStackBytes);
  WipeVectorRegisters();
}

// The thread's previous call never returned and nothing of it is still
// running: its key state goes, its lock is released, its guards forgotten.
void RecoverAbandonedCall() {
  if (t_call.holdsLock) {
    ForgetKeyState();
    t_call.holdsLock = false;
    platform::UnlockCalls();
  }
  platform::ForgetGuards();
  t_call.active = nullptr;
}

}  // namespace

CallScope::CallScope() : m_entered(false) {
  if (t_call.active != nullptr) {
    // Rare: a signal handler calling in while this thread is inside a call
    // (which would wait for its own lock), or a call the host left by a jump.
    if (platform::IsInsideInterruptedCall()) {
      platform::SetLastError(ERR_CALL_REENTERED);
      return;
    }
    RecoverAbandonedCall();
  }
  t_call.active = this;
  m_entered = true;
}

CallScope::~CallScope() {
  if (!m_entered) return;
  Unlock();
  t_call.active = nullptr;
}

void CallScope::Lock() {
  if (t_call.holdsLock) return;
  platform::LockCalls();
  t_call.holdsLock = true;
}

void CallScope::Unlock() {
  if (!t_call.holdsLock) return;
  t_call.holdsLock = false;
  platform::UnlockCalls();
}

void CallScope::Cancelled() {
  if (t_call.holdsLock) ForgetKeyState();
}

void AfterForkInChild() {
  // Another thread of the parent was inside a call: it does not exist here,
  // and neither may the key it had set.
  if (platform::ResetCallLockInChild()) ForgetKeyState();
}

int RunContained(int (*operation)(void*), void* context) {
  int result = 0;
  platform::FaultRecord fault{};
  if (!platform::RunGuarded(operation, context, &result, &fault)) {
    TranslateStructuredException(fault.code, &fault);
  }
  return result;
}

void OnOutOfMemory() {
  DestroyHolder();
  WipeStackBelow(kFaultStackBytes);
  WipeVectorRegisters();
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
