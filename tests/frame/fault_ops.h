// SPDX-License-Identifier: Apache-2.0
// Small machine-code routines that each raise one kind of processor fault at
// a known instruction, so a test can check both the code and the address
// that reach the call frame. None of them takes arguments; each returns 0 if
// its fault did not happen.
#pragma once

#include <cstdint>

extern "C" {
int tervane_test_write_null();
int tervane_test_int_divide_zero();
int tervane_test_int_divide_overflow();
int tervane_test_illegal_instruction();
int tervane_test_halt();
int tervane_test_clear_interrupts();
int tervane_test_divide_memory_zero();
int tervane_test_divide_memory_overflow();
int tervane_test_divide_byte_overflow();
#if defined(__x86_64__)
int tervane_test_divide_quad_overflow();
extern const unsigned char tervane_test_divide_quad_overflow_at[];
#endif
// The faulting instruction in each routine above.
extern const unsigned char tervane_test_write_null_at[];
extern const unsigned char tervane_test_int_divide_zero_at[];
extern const unsigned char tervane_test_int_divide_overflow_at[];
extern const unsigned char tervane_test_illegal_instruction_at[];
extern const unsigned char tervane_test_halt_at[];
extern const unsigned char tervane_test_clear_interrupts_at[];
extern const unsigned char tervane_test_divide_memory_zero_at[];
extern const unsigned char tervane_test_divide_memory_overflow_at[];
extern const unsigned char tervane_test_divide_byte_overflow_at[];
}

namespace tervane::test {

// Floating-point exceptions, raised with the one exception unmasked. Each
// leaves the floating-point environment as it found it when no fault came.
enum class FloatFault { kDivideByZero, kOverflow, kUnderflow, kInexact, kInvalid, kDenormal };
int RaiseFloatFault(FloatFault fault);
// Whether float exceptions are unmasked now (they must not stay so after a
// contained fault).
bool FloatTrapsEnabled();

}  // namespace tervane::test
