// SPDX-License-Identifier: Apache-2.0
// The floating-point control state a caller had: which exceptions trap,
// rounding and precision, for the x87 unit and for SSE. A guarded call saves
// it at entry and puts it back after a trapped floating-point fault, which
// leaves the state as the fault found it.
#pragma once

#include <cstdint>

namespace tervane::platform {

struct FloatControl {
  uint16_t x87;
  uint32_t sse;
};

inline FloatControl SaveFloatControl() {
  FloatControl control;
  asm volatile("fnstcw %0" : "=m"(control.x87));
  asm volatile("stmxcsr %0" : "=m"(control.sse));
  return control;
}

// Clears pending x87 exceptions first: one left pending would trap at the
// next x87 instruction.
inline void RestoreFloatControl(const FloatControl& control) {
  asm volatile("fnclex\n\tfldcw %0" : : "m"(control.x87));
  asm volatile("ldmxcsr %0" : : "m"(control.sse));
}

}  // namespace tervane::platform
