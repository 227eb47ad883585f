#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine and
# readies the 32-bit Windows loader. Idempotent: a machine that has it all
# passes through in a second or two.
set -euo pipefail

need_pkgs=(cmake g++ make googletest libgtest-dev libssl-dev libbenchmark-dev
           g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 qemu-user-static
           binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 pkg-config
           openssl xxd clang libclang-rt-14-dev valgrind libmcrypt-dev gnuplot-nox)
need_i386=(wine32:i386)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${need_pkgs[@]}" "${need_i386[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# 32-bit x86 ELF runs only through qemu's user-mode emulator here; Wine's
# 32-bit loader is such an ELF. The kernel decodes the \x escapes itself.
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  as_root mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || true
fi
if [ -e /proc/sys/fs/binfmt_misc/register ] && [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  printf '%s\n' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:OPF' \
    | as_root tee /proc/sys/fs/binfmt_misc/register >/dev/null
fi
echo "setup: ready"
