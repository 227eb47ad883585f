#include "platform/posix/fault_codes.h"

#include <ucontext.h>

namespace tervane::platform {

namespace {

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kIllegalInstruction = 0xC000001D;
constexpr uint32_t kArrayBoundsExceeded = 0xC000008C;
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

uint32_t SegmentationCode(const siginfo_t* info, const void* machineContext) {
  if (info->si_code == SI_KERNEL &&
      IsPrivilegedOpcode(static_cast<const uint8_t*>(FaultingInstruction(info, machineContext)))) {
    return kPrivilegedInstruction;
  }
  return kAccessViolation;
}

uint32_t ArithmeticCode(const siginfo_t* info) {
  switch (info->si_code) {
    case FPE_INTDIV:
      return kIntegerDivideByZero;
    case FPE_INTOVF:
      return kIntegerOverflow;
    case FPE_FLTDIV:
      return kFloatDivideByZero;
    case FPE_FLTOVF:
      return kFloatOverflow;
    case FPE_FLTUND:
      return kFloatUnderflow;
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
      return ArithmeticCode(info);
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
  return reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_RIP]);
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
