// SPDX-License-Identifier: Apache-2.0
// The one frame every export runs in: make sure the holder exists, run the
// operation with fault containment, and turn anything that escapes it into
// result 0, a status and a line of failure text.
//
// Calls share nothing: every operation keeps its engines and state in its
// own frames, so the frame takes no lock, and a call made from a signal or
// exception handler that interrupted another call on the same thread simply
// runs, beside the interrupted one. A call the host leaves by a jump leaves
// nothing behind that another call must recover.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <new>

#include "frame/holder.h"
#include "frame/invalid_parameter_exception.h"
#include "frame/seh_exception.h"
#include "platform/platform.h"

namespace tervane {

// Runs operation(context) under the fault guard. A processor fault ends it
// with OnProcessorFault (result 0, no exception thrown); C++ exceptions pass
// through.
int RunContained(int (*operation)(void*), void* context);

// The catch clauses' work, in the frame's order of clauses.
void OnOutOfMemory();
void OnInvalidParameterReport(InvalidParameterException* report);
void OnStructuredException(const CSEHException& fault);
void OnOtherException(const char* text);

// A cancellation's forced unwind is not a C++ object, so the catch clause
// that lets it pass binds its reference to nothing; the null-reference check
// of a sanitizer build would stop it there.
template <typename Operation>
__attribute__((no_sanitize("undefined"))) int RunFrame(Operation operation) {
  platform::FaultSignalsOpen faultSignals;
  const platform::CallStackRecord stack;
  try {
    EnsureHolder();
    return RunContained([](void* context) { return (*static_cast<Operation*>(context))(); },
                        &operation);
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds through the call; the engines on its
    // stack wipe themselves on the way.
    throw;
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
