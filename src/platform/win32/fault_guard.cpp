#include "platform/platform.h"

namespace tervane::platform {

bool RunGuarded(int (*body)(void*), void* context, int* result, FaultRecord* /*fault*/) {
  *result = body(context);
  return true;
}

void InstallFaultHandlers() {}

void RemoveFaultHandlers() {}

}  // namespace tervane::platform
