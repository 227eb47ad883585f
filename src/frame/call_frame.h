// The one frame every export runs in: serialise, make sure the holder exists,
// run the operation with fault containment, and turn anything that escapes it
// into result 0, a status and a line of failure text.
#pragma once

#include <exception>
#include <new>

#include "frame/holder.h"
#include "frame/invalid_parameter_exception.h"
#include "frame/seh_exception.h"
#include "platform/platform.h"
#include "tervane_status.h"

namespace tervane {

// Runs operation(context) so that a processor fault comes back as the
// CSEHException subclass for its code.
int RunContained(int (*operation)(void*), void* context);

// The catch clauses' work, in the frame's order of clauses.
void OnOutOfMemory();
void OnInvalidParameterReport(InvalidParameterException* report);
void OnStructuredException(const CSEHException& fault);
void OnOtherException(const char* text);

// A call that took the lock over from one its owner never finished: that
// call's key state must not outlive it.
void OnAbandonedCall();

template <typename Operation>
int RunFrame(Operation operation) {
  platform::CallLock lock;
  if (!lock.Entered()) {
    platform::SetLastError(ERR_CALL_REENTERED);
    return 0;
  }
  if (lock.TookOverAbandonedCall()) OnAbandonedCall();
  try {
    EnsureHolder();
    return RunContained([](void* context) { return (*static_cast<Operation*>(context))(); },
                        &operation);
  } catch (const std::bad_alloc&) {
    OnOutOfMemory();
  } catch (InvalidParameterException* report) {
    OnInvalidParameterReport(report);
  } catch (const CSEHException& fault) {
    OnStructuredException(fault);
  } catch (const std::exception& other) {
    OnOtherException(other.what());
  } catch (...) {
    OnOtherException("unknown exception");
  }
  return 0;
}

}  // namespace tervane
