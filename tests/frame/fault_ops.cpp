// SPDX-License-Identifier: Apache-2.0
#include "frame/fault_ops.h"

#include <cfenv>
#include <cfloat>

#if defined(_WIN32)
#include <float.h>
#endif
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#if defined(_WIN32) && defined(__i386__)
// On 32-bit Windows, C symbol names carry a leading underscore, so each label in the assembly
// block gets one to match the names the header declares.
#define PREFIX "_"
#else
#define PREFIX ""
#endif

#if defined(__x86_64__)
// On x86-64 the two data words are addressed relative to the instruction pointer, so the memory
// divides need no absolute address.
#define DATA(name) PREFIX name "(%rip)"
#else
// 32-bit targets reach the data words by their absolute symbol.
#define DATA(name) PREFIX name
#endif

// eax, ecx and edx are scratch registers in every calling convention of the
// three flavours, so the routines touch nothing else.
// clang-format off
asm(".text\n"
    ".globl " PREFIX "tervane_test_write_null\n"
    ".globl " PREFIX "tervane_test_write_null_at\n"
    PREFIX "tervane_test_write_null:\n"
    PREFIX "tervane_test_write_null_at:\n"
    "  movl $1, 0\n"
    "  xorl %eax, %eax\n"
    "  ret\n"

    ".globl " PREFIX "tervane_test_int_divide_zero\n"
    ".globl " PREFIX "tervane_test_int_divide_zero_at\n"
    PREFIX "tervane_test_int_divide_zero:\n"
    "  movl $7, %eax\n"
    "  cltd\n"
    "  xorl %ecx, %ecx\n"
    PREFIX "tervane_test_int_divide_zero_at:\n"
    "  idivl %ecx\n"
    "  xorl %eax, %eax\n"
    "  ret\n"

    ".globl " PREFIX "tervane_test_int_divide_overflow\n"
    ".globl " PREFIX "tervane_test_int_divide_overflow_at\n"
    PREFIX "tervane_test_int_divide_overflow:\n"
    "  movl $0x80000000, %eax\n"
    "  cltd\n"
    "  movl $-1, %ecx\n"
    PREFIX "tervane_test_int_divide_overflow_at:\n"
    "  idivl %ecx\n"
    "  xorl %eax, %eax\n"
    "  ret\n"

    ".globl " PREFIX "tervane_test_illegal_instruction\n"
    ".globl " PREFIX "tervane_test_illegal_instruction_at\n"
    PREFIX "tervane_test_illegal_instruction:\n"
    PREFIX "tervane_test_illegal_instruction_at:\n"
    "  ud2\n"
    "  xorl %eax, %eax\n"
    "  ret\n"

    ".globl " PREFIX "tervane_test_halt\n"
    ".globl " PREFIX "tervane_test_halt_at\n"
    PREFIX "tervane_test_halt:\n"
    PREFIX "tervane_test_halt_at:\n"
    "  hlt\n"
    "  xorl %eax, %eax\n"
    "  ret\n"

    ".globl " PREFIX "tervane_test_clear_interrupts\n"
    ".globl " PREFIX "tervane_test_clear_interrupts_at\n"
    PREFIX "tervane_test_clear_interrupts:\n"
    PREFIX "tervane_test_clear_interrupts_at:\n"
    "  cli\n"
    "  xorl %eax, %eax\n"
    "  ret\n"

    // Unsigned 32-bit divide by a zero in memory.
    ".globl " PREFIX "tervane_test_divide_memory_zero\n"
    ".globl " PREFIX "tervane_test_divide_memory_zero_at\n"
    PREFIX "tervane_test_divide_memory_zero:\n"
    "  movl $7, %eax\n"
    "  xorl %edx, %edx\n"
    PREFIX "tervane_test_divide_memory_zero_at:\n"
    "  divl " DATA("tervane_test_word_zero") "\n"
    "  xorl %eax, %eax\n"
    "  ret\n"

    // 0x100000000 / 1 does not fit in 32 bits.
    ".globl " PREFIX "tervane_test_divide_memory_overflow\n"
    ".globl " PREFIX "tervane_test_divide_memory_overflow_at\n"
    PREFIX "tervane_test_divide_memory_overflow:\n"
    "  xorl %eax, %eax\n"
    "  movl $1, %edx\n"
    PREFIX "tervane_test_divide_memory_overflow_at:\n"
    "  divl " DATA("tervane_test_word_one") "\n"
    "  xorl %eax, %eax\n"
    "  ret\n"

    // 8-bit: 0x4000 / 1 does not fit in a byte.
    ".globl " PREFIX "tervane_test_divide_byte_overflow\n"
    ".globl " PREFIX "tervane_test_divide_byte_overflow_at\n"
    PREFIX "tervane_test_divide_byte_overflow:\n"
    "  movl $0x4000, %eax\n"
    "  movb $1, %ch\n"
    PREFIX "tervane_test_divide_byte_overflow_at:\n"
    "  idivb %ch\n"
    "  xorl %eax, %eax\n"
    "  ret\n"

    ".data\n"
    ".globl " PREFIX "tervane_test_word_zero\n"
    PREFIX "tervane_test_word_zero:\n"
    "  .long 0\n"
    ".globl " PREFIX "tervane_test_word_one\n"
    PREFIX "tervane_test_word_one:\n"
    "  .long 1\n"
    ".text\n");

#if defined(__x86_64__)
// 64-bit INT64_MIN / -1 with the divisor in an extended register.
asm(".text\n"
    ".globl tervane_test_divide_quad_overflow\n"
    ".globl tervane_test_divide_quad_overflow_at\n"
    "tervane_test_divide_quad_overflow:\n"
    "  movabsq $0x8000000000000000, %rax\n"
    "  cqto\n"
    "  movq $-1, %r9\n"
    "tervane_test_divide_quad_overflow_at:\n"
    "  idivq %r9\n"
    "  xorl %eax, %eax\n"
    "  ret\n");
#endif
// clang-format on

namespace tervane::test {

namespace {

// Volatile operands stop the compiler from folding Compute's arithmetic at build time, so each
// operation runs at run time while its trap is unmasked.
volatile double g_zero = 0.0;
volatile double g_one = 1.0;
volatile double g_three = 3.0;
volatile double g_largest = DBL_MAX;
volatile double g_smallest = DBL_MIN;
// DBL_MIN / 4 lies below the smallest normal double, so it is a denormal operand for the multiply
// in Compute.
volatile double g_denormal = DBL_MIN / 4;

#if defined(_WIN32)
// Maps a fault to its _controlfp mask bit. kDenormal gives 0, so Unmask then clears no bit and
// leaves the masks as they were.
unsigned MaskBit(FloatFault fault) {
  switch (fault) {
    case FloatFault::kDivideByZero:
      return _EM_ZERODIVIDE;
    case FloatFault::kOverflow:
      return _EM_OVERFLOW;
    case FloatFault::kUnderflow:
      return _EM_UNDERFLOW;
    case FloatFault::kInexact:
      return _EM_INEXACT;
    case FloatFault::kInvalid:
      return _EM_INVALID;
    case FloatFault::kDenormal:
      break;
  }
  return 0;
}
// Pending status flags are cleared first, so only the operation computed next can trap.
// _controlfp(0, 0) reads the control word without changing it. Only the fault's mask bit is then
// cleared, and the whole earlier word is returned for Restore.
unsigned Unmask(FloatFault fault) {
  _clearfp();
  const unsigned previous = _controlfp(0, 0);
  _controlfp(previous & ~MaskBit(fault), _MCW_EM);
  return previous;
}
// Flags raised by Compute are cleared before the saved masks are written back, so re-masking
// leaves no pending exception.
void Restore(unsigned previous) {
  _clearfp();
  _controlfp(previous, _MCW_EM);
}
#else
// Maps a fault to its C99 fenv bit. kDenormal has no standard bit, so it returns 0 and nothing is
// enabled.
int ExceptionBit(FloatFault fault) {
  switch (fault) {
    case FloatFault::kDivideByZero:
      return FE_DIVBYZERO;
    case FloatFault::kOverflow:
      return FE_OVERFLOW;
    case FloatFault::kUnderflow:
      return FE_UNDERFLOW;
    case FloatFault::kInexact:
      return FE_INEXACT;
    case FloatFault::kInvalid:
      return FE_INVALID;
    case FloatFault::kDenormal:
      break;
  }
  return 0;
}
// feenableexcept returns the set that was enabled before the call, and Restore enables that set
// again.
unsigned Unmask(FloatFault fault) {
  std::feclearexcept(FE_ALL_EXCEPT);
  return static_cast<unsigned>(feenableexcept(ExceptionBit(fault)));
}
// Everything is disabled first because feenableexcept only adds bits. The saved set then comes
// back exactly.
void Restore(unsigned previous) {
  std::feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
  feenableexcept(static_cast<int>(previous));
}
#endif

// Each case does one operation that raises the named exception. DBL_MAX * DBL_MAX overflows.
// DBL_MIN * DBL_MIN is 2^-1022 squared, which is 2^-2044, below even the smallest denormal
// (2^-1074), so it underflows. 1/3 is inexact, and 0/0 is invalid.
double Compute(FloatFault fault) {
  switch (fault) {
    case FloatFault::kDivideByZero:
      return g_one / g_zero;
    case FloatFault::kOverflow:
      return g_largest * g_largest;
    case FloatFault::kUnderflow:
      return g_smallest * g_smallest;
    case FloatFault::kInexact:
      return g_one / g_three;
    case FloatFault::kInvalid:
      return g_zero / g_zero;
    case FloatFault::kDenormal:
      return g_denormal * g_one;
  }
  // Reached only for a value outside the enum.
  return 0;
}

}  // namespace

#if defined(__x86_64__)
// Neither runtime's interface unmasks the denormal-operand exception on
// x86-64, so its case sets the SSE control register itself.
constexpr unsigned kDenormalMask = 0x100;
#endif

// Unmask, compute, then restore. If the trap is taken and control does not come back here, Restore
// never runs. Reaching the return of 0 means the fault did not happen.
int RaiseFloatFault(FloatFault fault) {
#if defined(__x86_64__)
  if (fault == FloatFault::kDenormal) {
    // In MXCSR, 0x100 is the denormal-operand mask bit and 0x3F holds the six sticky exception
    // flags. Clearing the flags drops stale status, and clearing the mask bit unmasks only the
    // denormal trap.
    const unsigned control = _mm_getcsr();
    _mm_setcsr(control & ~kDenormalMask & ~0x3Fu);
    volatile double result = Compute(fault);
    (void)result;
    // Writes back the saved MXCSR, masks and flags alike.
    _mm_setcsr(control);
    return 0;
  }
#endif
  const unsigned previous = Unmask(fault);
  volatile double result = Compute(fault);
  (void)result;
  Restore(previous);
  return 0;
}

// On x86-64 a clear denormal mask bit counts as enabled, since neither runtime's query reports it.
bool FloatTrapsEnabled() {
#if defined(__x86_64__)
  if ((_mm_getcsr() & kDenormalMask) == 0) return true;
#endif
#if defined(_WIN32)
  // The traps are off only when every bit under _MCW_EM is set, that is, every exception is
  // masked.
  return (_controlfp(0, 0) & _MCW_EM) != _MCW_EM;
#else
  return fegetexcept() != 0;
#endif
}

}  // namespace tervane::test
