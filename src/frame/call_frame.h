// The one frame every export runs in: refuse a re-entry, recover a call the
// host jumped out of, take the call lock for as long as the call shares
// anything, make sure the holder exists, run the operation with fault
// containment, and turn anything that escapes it into result 0, a status and
// a line of failure text.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <new>

#include "frame/holder.h"
#include "frame/invalid_parameter_exception.h"
#include "frame/seh_exception.h"
#include "platform/platform.h"

namespace tervane {

// Runs operation(context) so that a processor fault comes back as the
// CSEHException subclass for its code.
int RunContained(int (*operation)(void*), void* context);

// How much of a call needs the process-wide lock.
enum class Sharing {
  kWholeCall,   // the operation uses the holder's engines
  kHolderOnly,  // the operation keeps its state on its own stack
};

// The calling thread's side of one call: entry and exit bookkeeping and who
// holds the lock. Lives on the export's stack for the length of the call.
class CallScope {
 public:
  CallScope();
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // False when the thread is already inside a call (the status is set).
  bool entered() const { return m_entered; }
  void Lock();
  void Unlock();
  // The call is being cancelled: wipe what it may have keyed.
  void Cancelled();

 private:
  bool m_entered;
};

// The catch clauses' work, in the frame's order of clauses; each runs with
// the call lock held.
void OnOutOfMemory();
void OnInvalidParameterReport(InvalidParameterException* report);
void OnStructuredException(const CSEHException& fault);
void OnOtherException(const char* text);

// What the fork handler does in the child (process attach installs it).
void AfterForkInChild();

// (The forced-unwind exception of thread cancellation has no object, so
// its catch clause binds a reference to null by design: UBSan
// stays out of this function.)
template <Sharing kSharing = Sharing::kWholeCall, typename Operation>
__attribute__((no_sanitize("undefined"))) int RunFrame(Operation operation) {
  CallScope call;
  if (!call.entered()) return 0;
  platform::FaultSignalsOpen faultSignals;
  try {
    if (kSharing == Sharing::kWholeCall || !HolderExists()) {
      call.Lock();
      EnsureHolder();
      if (kSharing == Sharing::kHolderOnly) call.Unlock();
    }
    return RunContained([](void* context) { return (*static_cast<Operation*>(context))(); },
                        &operation);
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds through the call: its key state goes, the
    // lock is released on the way out, and the unwind goes on.
    call.Cancelled();
    throw;
  } catch (const std::bad_alloc&) {
    call.Lock();
    OnOutOfMemory();
  } catch (InvalidParameterException* report) {
    call.Lock();
    OnInvalidParameterReport(report);
  } catch (const CSEHException& fault) {
    call.Lock();
    OnStructuredException(fault);
  } catch (const std::exception& other) {
    call.Lock();
    OnOtherException(other.what());
  } catch (...) {
    call.Lock();
    OnOtherException("unknown exception");
  }
  return 0;
}

}  // namespace tervane
