// SPDX-License-Identifier: Apache-2.0
#include "frame/fault_translation.h"

#include "frame/invalid_parameter_exception.h"
#include "frame/seh_exception.h"

namespace tervane {

void TranslateStructuredException(uint32_t code, const platform::FaultRecord* record) {
  platform::FaultRecord fault = *record;
  fault.code = code;
  WithFaultException(fault, [](const auto& exception) { throw exception; });
  __builtin_unreachable();
}

namespace {

struct Report {
  InvalidParameterException* object;
  const platform::ReportChar* expression;
  const platform::ReportChar* function;
  const platform::ReportChar* file;
  uint32_t line;
  uintptr_t reserved;
};

int FillReport(void* context) {
  const Report& report = *static_cast<Report*>(context);
  report.object->SetReport(report.expression, report.function, report.file, report.line,
                           report.reserved);
  return 1;
}

// Fills a new report object; null when it could not be made or filled. A
// report text that cannot be read faults inside SetReport, and the guard
// turns that into a refusal on any thread.
InvalidParameterException* MakeReport(const platform::ReportChar* expression,
                                      const platform::ReportChar* function,
                                      const platform::ReportChar* file, uint32_t line,
                                      uintptr_t reserved) {
  Report report{nullptr, expression, function, file, line, reserved};
  try {
    report.object = new InvalidParameterException();
    int filled = 0;
    platform::FaultRecord fault{};
    if (platform::RunGuarded(&FillReport, &report, &filled, &fault)) return report.object;
  } catch (InvalidParameterException* nested) {
    delete nested;
  } catch (...) {
  }
  delete report.object;
  return nullptr;
}

}  // namespace

void OnInvalidParameter(const platform::ReportChar* expression,
                        const platform::ReportChar* function, const platform::ReportChar* file,
                        uint32_t line, uintptr_t reserved) {
  InvalidParameterException* report = MakeReport(expression, function, file, line, reserved);
  // A report that cannot be read or stored is replaced by an empty one; if
  // even that allocation fails, bad_alloc goes on to the frame.
  if (report == nullptr) report = new InvalidParameterException();
  throw report;
}

void InstallTranslators() {
  platform::InstallFaultHandlers();
  platform::SetInvalidParameterHandler(&OnInvalidParameter);
}

void RemoveTranslators() {
  platform::SetInvalidParameterHandler(nullptr);
  platform::RemoveFaultHandlers();
}

}  // namespace tervane
