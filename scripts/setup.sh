#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the build and the tests need on a fresh Debian 12 machine and
# readies the 32-bit Windows loader. Idempotent: a machine that has it all
# passes through in a second or two.
#   scripts/setup.sh [--linux-only]
# --linux-only installs just what building the Linux flavour without its
# tests needs (scripts/demo.sh), nothing of Wine or mingw.
set -euo pipefail

linux_only=no
[ "${1:-}" = --linux-only ] && linux_only=yes

need_linux=(cmake g++ make)
need_pkgs=("${need_linux[@]}" binutils googletest libgtest-dev libssl-dev libbenchmark-dev
           g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 qemu-user-static
           binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 pkg-config
           openssl xxd clang libclang-rt-14-dev valgrind libmcrypt-dev gnuplot-nox
           python3 dpkg-dev file lintian lld)
need_i386=(wine32:i386)
if [ "$linux_only" = yes ]; then
  need_pkgs=("${need_linux[@]}")
  need_i386=()
fi

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${need_pkgs[@]}" "${need_i386[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "${#need_i386[@]}" -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

if [ "$linux_only" = yes ]; then
  echo "setup: ready (linux flavour)"
  exit 0
fi

# Wine's 32-bit loader is a 32-bit x86 ELF program. Some kernels run those
# themselves (IA-32 emulation): then it sees the real processor and its
# threads run at once. Elsewhere it must go through qemu's user-mode emulator,
# registered as a binfmt rule. The probe is a static i386 program (write,
# exit) whose ELF byte 8 (ABI version) is 1: the kernel's own loader ignores
# that byte, while the qemu rule's mask requires 0, so it runs only natively.
ia32_runs_natively() {
  local dir out
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tervane-ia32.XXXXXX")
  printf '%s\n' '.globl _start' '_start:' \
    '  movl $4, %eax' '  movl $1, %ebx' '  movl $text, %ecx' '  movl $5, %edx' '  int $0x80' \
    '  movl $1, %eax' '  xorl %ebx, %ebx' '  int $0x80' \
    '.data' 'text: .ascii "ia32\n"' >"$dir/probe.s"
  out=
  if as --32 -o "$dir/probe.o" "$dir/probe.s" && ld -m elf_i386 -o "$dir/probe" "$dir/probe.o"; then
    printf '\001' | dd of="$dir/probe" bs=1 seek=8 conv=notrunc status=none
    out=$("$dir/probe" 2>/dev/null) || true
  fi
  rm -rf "$dir"
  [ "$out" = ia32 ]
}

binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  as_root mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
fi
if ia32_runs_natively; then
  # A binfmt rule takes precedence over the kernel's loader: switch qemu's off.
  if [ -e "$binfmt/qemu-i386" ] && [ "$(head -n 1 "$binfmt/qemu-i386")" = enabled ]; then
    echo 0 | as_root tee "$binfmt/qemu-i386" >/dev/null
  fi
  echo "setup: 32-bit x86 programs run natively"
elif [ -e "$binfmt/register" ]; then
  # The kernel decodes the \x escapes itself.
  if [ ! -e "$binfmt/qemu-i386" ]; then
    printf '%s\n' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:OPF' \
      | as_root tee "$binfmt/register" >/dev/null
  elif [ "$(head -n 1 "$binfmt/qemu-i386")" != enabled ]; then
    echo 1 | as_root tee "$binfmt/qemu-i386" >/dev/null
  fi
  echo "setup: 32-bit x86 programs run through qemu"
else
  echo "setup: 32-bit x86 programs cannot run here (no IA-32 support, no binfmt_misc)" >&2
fi
echo "setup: ready"
