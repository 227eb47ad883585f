// SPDX-License-Identifier: Apache-2.0
#include "platform/posix/fault_codes.h"

#include <ucontext.h>

#include <cstddef>

namespace tervane::platform {

namespace {

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kIllegalInstruction = 0xC000001D;
constexpr uint32_t kArrayBoundsExceeded = 0xC000008C;
constexpr uint32_t kFloatDenormalOperand = 0xC000008D;
constexpr uint32_t kFloatDivideByZero = 0xC000008E;
constexpr uint32_t kFloatInexactResult = 0xC000008F;
constexpr uint32_t kFloatInvalidOperation = 0xC0000090;
constexpr uint32_t kFloatOverflow = 0xC0000091;
constexpr uint32_t kFloatUnderflow = 0xC0000093;
constexpr uint32_t kIntegerDivideByZero = 0xC0000094;
constexpr uint32_t kIntegerOverflow = 0xC0000095;
constexpr uint32_t kPrivilegedInstruction = 0xC0000096;

#if defined(__x86_64__) || defined(__i386__)
// x86 reports a privileged instruction run in user mode as a general
// protection fault, which Linux delivers as SIGSEGV from the kernel with no
// address; Windows tells it apart from an access violation by the opcode.
bool IsPrivilegedOpcode(const uint8_t* at) {
  // Skip legacy prefixes and, on x86-64, a REX prefix.
  int skipped = 0;
  while (skipped < 14) {
    const uint8_t b = *at;
    const bool legacy = b == 0x66 || b == 0x67 || b == 0xF2 || b == 0xF3 || b == 0x2E ||
                        b == 0x36 || b == 0x3E || b == 0x26 || b == 0x64 || b == 0x65;
#if defined(__x86_64__)
    const bool rex = (b & 0xF0) == 0x40;
#else
    const bool rex = false;
#endif
    if (!legacy && !rex) break;
    ++at;
    ++skipped;
  }
  switch (at[0]) {
    case 0xF4:  // hlt
    case 0xFA:  // cli
    case 0xFB:  // sti
    case 0xE4:  // in / out with an immediate port
    case 0xE5:
    case 0xE6:
    case 0xE7:
    case 0xEC:  // in / out through dx
    case 0xED:
    case 0xEE:
    case 0xEF:
    case 0x6C:  // ins / outs
    case 0x6D:
    case 0x6E:
    case 0x6F:
      return true;
    case 0x0F:
      break;
    default:
      return false;
  }
  const uint8_t second = at[1];
  const uint8_t reg = (at[2] >> 3) & 7;
  switch (second) {
    case 0x00:  // lldt, ltr
      return reg == 2 || reg == 3;
    case 0x01:  // lgdt, lidt, lmsw, invlpg
      return reg == 2 || reg == 3 || reg == 6 || reg == 7;
    case 0x06:  // clts
    case 0x08:  // invd
    case 0x09:  // wbinvd
    case 0x20:  // mov from / to control and debug registers
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x30:  // wrmsr
    case 0x32:  // rdmsr
      return true;
    default:
      return false;
  }
}
#else
bool IsPrivilegedOpcode(const uint8_t*) { return false; }
#endif

#if defined(__x86_64__)
// x86 raises one divide error for a zero divisor and for a quotient that does
// not fit (INT_MIN / -1), and Linux reports both as FPE_INTDIV; Windows tells
// them apart by the divisor of the faulting div or idiv. Returns false when
// the instruction is not one this can read.
bool DivisorIsZero(const uint8_t* at, const ucontext_t* context, bool* isZero) {
  // Register numbers of the instruction set, in the order of the mcontext.
  static const int kRegister[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                    REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                    REG_R12, REG_R13, REG_R14, REG_R15};
  const greg_t* registers = context->uc_mcontext.gregs;
  int operandBytes = 4;
  uint8_t rex = 0;
  for (;; ++at) {
    if (*at == 0x66) {
      operandBytes = 2;
    } else if (*at == 0x64 || *at == 0x65 || *at == 0x67) {
      return false;  // fs/gs-relative or 32-bit addressing: not read here
    } else if (*at != 0x2E && *at != 0x36 && *at != 0x3E && *at != 0x26) {
      break;
    }
  }
  if ((*at & 0xF0) == 0x40) rex = *at++;
  if ((rex & 0x08) != 0) operandBytes = 8;
  if (at[0] == 0xF6) {
    operandBytes = 1;
  } else if (at[0] != 0xF7) {
    return false;
  }
  const uint8_t modrm = at[1];
  const int mod = modrm >> 6;
  const int reg = (modrm >> 3) & 7;
  int rm = modrm & 7;
  if (reg != 6 && reg != 7) return false;  // not div or idiv
  const uint8_t* next = at + 2;
  uint64_t value = 0;
  if (mod == 3) {
    const bool highByte = operandBytes == 1 && rex == 0 && rm >= 4;  // ah, ch, dh, bh
    const int number = (highByte ? rm - 4 : rm) | ((rex & 1) << 3);
    value = static_cast<uint64_t>(registers[kRegister[number]]) >> (highByte ? 8 : 0);
  } else {
    uint64_t address = 0;
    if (rm == 4) {
      const uint8_t sib = *next++;
      const int index = ((sib >> 3) & 7) | ((rex & 2) << 2);
      const int base = (sib & 7) | ((rex & 1) << 3);
      if (index != 4) address += static_cast<uint64_t>(registers[kRegister[index]]) << (sib >> 6);
      if ((sib & 7) == 5 && mod == 0) {
        int32_t displacement;
        __builtin_memcpy(&displacement, next, 4);
        next += 4;
        address += static_cast<uint64_t>(static_cast<int64_t>(displacement));
      } else {
        address += static_cast<uint64_t>(registers[kRegister[base]]);
      }
    } else if (mod == 0 && rm == 5) {
      int32_t displacement;
      __builtin_memcpy(&displacement, next, 4);
      next += 4;
      address = reinterpret_cast<uint64_t>(next) + static_cast<int64_t>(displacement);
    } else {
      address = static_cast<uint64_t>(registers[kRegister[rm | ((rex & 1) << 3)]]);
    }
    if (mod == 1) {
      address += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(*next)));
    } else if (mod == 2) {
      int32_t displacement;
      __builtin_memcpy(&displacement, next, 4);
      address += static_cast<uint64_t>(static_cast<int64_t>(displacement));
    }
    // The processor has just read the divisor from there without a fault.
    __builtin_memcpy(&value,
                     reinterpret_cast<const void*>(address),  // NOLINT(performance-no-int-to-ptr)
                     static_cast<std::size_t>(operandBytes));
  }
  if (operandBytes < 8) value &= (uint64_t{1} << (8 * operandBytes)) - 1;
  *isZero = value == 0;
  return true;
}
#endif

uint32_t DivideErrorCode(const siginfo_t* info, const void* machineContext) {
#if defined(__x86_64__)
  bool isZero = true;
  if (DivisorIsZero(static_cast<const uint8_t*>(FaultingInstruction(info, machineContext)),
                    static_cast<const ucontext_t*>(machineContext), &isZero) &&
      !isZero) {
    return kIntegerOverflow;
  }
#else
  (void)info;
  (void)machineContext;
#endif
  return kIntegerDivideByZero;
}

uint32_t SegmentationCode(const siginfo_t* info, const void* machineContext) {
  if (info->si_code == SI_KERNEL &&
      IsPrivilegedOpcode(static_cast<const uint8_t*>(FaultingInstruction(info, machineContext)))) {
    return kPrivilegedInstruction;
  }
  return kAccessViolation;
}

// Linux folds a denormal operand into underflow; Windows reports it as a
// code of its own. The saved floating-point state tells which one trapped.
bool IsDenormalOperand(const void* machineContext) {
#if defined(__x86_64__)
  const auto* state = static_cast<const ucontext_t*>(machineContext)->uc_mcontext.fpregs;
  if (state == nullptr) return false;
  constexpr uint32_t kDenormal = 0x02;
  constexpr uint32_t kUnderflow = 0x10;
  const uint32_t sse = state->mxcsr & 0x3F & ~(state->mxcsr >> 7);
  const uint32_t x87 = state->swd & 0x3F & ~static_cast<uint32_t>(state->cwd);
  const uint32_t trapped = sse | x87;
  return (trapped & kDenormal) != 0 && (trapped & kUnderflow) == 0;
#else
  (void)machineContext;
  return false;
#endif
}

uint32_t ArithmeticCode(const siginfo_t* info, const void* machineContext) {
  switch (info->si_code) {
    case FPE_INTDIV:
      return DivideErrorCode(info, machineContext);
    case FPE_INTOVF:
      return kIntegerOverflow;
    case FPE_FLTDIV:
      return kFloatDivideByZero;
    case FPE_FLTOVF:
      return kFloatOverflow;
    case FPE_FLTUND:
      return IsDenormalOperand(machineContext) ? kFloatDenormalOperand : kFloatUnderflow;
    case FPE_FLTRES:
      return kFloatInexactResult;
    case FPE_FLTSUB:
      return kArrayBoundsExceeded;
    default:
      return kFloatInvalidOperation;
  }
}

}  // namespace

uint32_t WindowsFaultCode(int signal, const siginfo_t* info, const void* machineContext) {
  switch (signal) {
    case SIGSEGV:
      return SegmentationCode(info, machineContext);
    case SIGBUS:
      return kAccessViolation;
    case SIGFPE:
      return ArithmeticCode(info, machineContext);
    case SIGILL:
      return info->si_code == ILL_PRVOPC ? kPrivilegedInstruction : kIllegalInstruction;
    default:
      return kIllegalInstruction;
  }
}

void* FaultingInstruction(const siginfo_t* info, const void* machineContext) {
  const auto* context = static_cast<const ucontext_t*>(machineContext);
#if defined(__x86_64__)
  (void)info;
  return reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr): a saved register
      context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  (void)info;
  return reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  (void)info;
  return reinterpret_cast<void*>(context->uc_mcontext.pc);
#else
  (void)context;
  return info->si_addr;
#endif
}

}  // namespace tervane::platform
