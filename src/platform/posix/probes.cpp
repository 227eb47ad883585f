// SPDX-License-Identifier: Apache-2.0
// Buffer probes for POSIX. They touch one byte of every page of the range:
// a plain read for readability, and for writability an atomic OR with zero,
// which changes no byte, not even one another thread is writing at that
// moment. A fault at a touch (no mapping, no access, a file mapping past
// the end of its file) resumes the probe at its recovery point, which
// answers "bad"; the fault handler knows the two touch instructions. A good
// range costs no system call.
#include "platform/platform.h"
#include "platform/posix/probe_points.h"

#if !defined(__x86_64__)
#error "the probes are written for x86-64"
#endif

// rdi: first byte, rsi: last byte. Every page from the first byte's to the
// last byte's is touched once; the caller has ruled out a wrapping range.
asm(R"(
  .text
  .p2align 4
  .globl tervane_probe_read
  .hidden tervane_probe_read
  .type tervane_probe_read, @function
tervane_probe_read:
  .cfi_startproc
  movq %rdi, %rax
1:
  .globl tervane_probe_read_touch
  .hidden tervane_probe_read_touch
tervane_probe_read_touch:
  movb (%rax), %cl
  orq $4095, %rax
  addq $1, %rax
  jc 2f
  cmpq %rsi, %rax
  jbe 1b
2:
  movl $1, %eax
  ret
  .cfi_endproc
  .size tervane_probe_read, .-tervane_probe_read

  .p2align 4
  .globl tervane_probe_write
  .hidden tervane_probe_write
  .type tervane_probe_write, @function
tervane_probe_write:
  .cfi_startproc
  movq %rdi, %rax
1:
  .globl tervane_probe_write_touch
  .hidden tervane_probe_write_touch
tervane_probe_write_touch:
  lock orb $0, (%rax)
  orq $4095, %rax
  addq $1, %rax
  jc 2f
  cmpq %rsi, %rax
  jbe 1b
2:
  movl $1, %eax
  ret
  .globl tervane_probe_recover
  .hidden tervane_probe_recover
tervane_probe_recover:
  xorl %eax, %eax
  ret
  .cfi_endproc
  .size tervane_probe_write, .-tervane_probe_write
)");

namespace tervane::platform {

namespace {

// A null range, or one that would wrap past the end of the address space.
bool IsImpossible(const void* address, std::size_t size) {
  const auto first = reinterpret_cast<uintptr_t>(address);
  return first == 0 || first + (size - 1) < first;
}

}  // namespace

bool IsBadReadPtr(const void* address, std::size_t size) {
  if (size == 0) return false;
  if (IsImpossible(address, size)) return true;
  const auto* first = static_cast<const char*>(address);
  return tervane_probe_read(first, first + (size - 1)) == 0;
}

bool IsBadWritePtr(void* address, std::size_t size) {
  if (size == 0) return false;
  if (IsImpossible(address, size)) return true;
  auto* first = static_cast<char*>(address);
  return tervane_probe_write(first, first + (size - 1)) == 0;
}

Probe ProbeReadWrite(void* address, std::size_t size) {
  // The write probe reads each byte it touches as well: when it passes, so
  // would the read probe, and only a failure needs the read probe to tell
  // the two answers apart.
  if (!IsBadWritePtr(address, size)) return Probe::kGood;
  return IsBadReadPtr(address, size) ? Probe::kUnreadable : Probe::kUnwritable;
}

}  // namespace tervane::platform
