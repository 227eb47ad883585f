#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the packages from the flavours' existing build trees and tries each
# as a user would. linux: checks the package with lintian (-I --pedantic:
# nothing but the overrides it ships), holds its symbols file to the
# library's exports, installs it with dpkg, runs the installed tervane,
# builds and runs a pkg-config consumer, imports the Python module, then
# removes it. win64, win32: unpacks the .zip (one folder, the licence, the
# documentation, no build paths in the import library), runs its
# tervane.exe and its example host under Wine (scripts/wine-run; uses
# $WINEPREFIX when set), and links hosts against it: with lld-link at its
# defaults through Tervane.lib, and with MinGW through an import library
# built from its .def as the README says.
#   scripts/check-packages.sh [FLAVOUR...]   (default: linux win64 win32)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
flavours=("$@")
[ "${#flavours[@]}" -gt 0 ] || flavours=(linux win64 win32)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
# dpkg refuses at once while another dpkg or apt holds its lock: try again
# for a while instead.
dpkg_retry() {
  local try
  for try in $(seq 30); do
    as_root dpkg "$@" >"$work/dpkg.log" 2>&1 && return 0
    grep -q 'lock' "$work/dpkg.log" || break
    sleep 2
  done
  cat "$work/dpkg.log" >&2
  return 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/tervane-packages.XXXXXX")
installed=no
cleanup() {
  if [ "$installed" = yes ]; then dpkg_retry --purge tervane || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-packages: $*" >&2; exit 1; }

printf 'abc' >"$work/abc.txt"
abc_md5=900150983cd24fb0d6963f7d28e17f72

package() {  # package FLAVOUR -> prints the package file
  rm -rf "build/$1/package"
  # cpack itself (the package target would check the whole build twice).
  (cd "build/$1" && cpack --config CPackConfig.cmake) >"$work/package-$1.log" 2>&1 ||
    { cat "$work/package-$1.log" >&2; fail "$1: cpack failed"; }
  find "build/$1/package" -maxdepth 1 \( -name '*.deb' -o -name '*.zip' \) -print -quit
}

check_deb() {
  local deb
  deb=$(cat "$work/file-linux")
  [ -n "$deb" ] || fail "linux: no .deb built"
  echo "check-packages: $deb"
  # lintian reads only the file: it runs beside the install checks.
  local lintian_pid=""
  if command -v lintian >/dev/null; then
    lintian -I --pedantic --fail-on error,warning,info,pedantic "$deb" >"$work/lintian.log" 2>&1 &
    lintian_pid=$!
  fi
  # The symbols file names exactly the library's exports.
  mkdir -p "$work/deb"
  dpkg-deb -x "$deb" "$work/deb/files" && dpkg-deb -e "$deb" "$work/deb/control"
  diff <(sed -n 's/^ \([^@]*\)@Base .*/\1/p' "$work/deb/control/symbols" | sort) \
    <(nm -D --defined-only "$work/deb/files/usr/lib/libtervane.so.1" | awk '{print $3}' | sort) ||
    fail "the symbols file and the library's exports differ (above)"
  # One check at a time installs the package on this machine.
  exec 8>"${TMPDIR:-/tmp}/tervane-check-packages.lock"
  flock -w 900 8 || fail "another check holds the package lock"
  dpkg_retry -i "$deb" || fail "dpkg -i $deb"
  installed=yes
  (
    cd "$work"
    [ "$(/usr/bin/tervane md5 abc.txt)" = "$abc_md5  abc.txt" ] || fail "installed tervane md5"
    /usr/bin/tervane sha512 abc.txt | sha512sum --quiet -c || fail "installed tervane sha512"
    # Plain paths, which pkg-config leaves out where they are the system's.
    local flags
    flags=$(pkg-config --cflags --libs tervane | xargs)
    [ "$flags" = "-ltervane" ] || fail "pkg-config gives '$flags'"
    [ "$(pkg-config --variable=includedir tervane)" = /usr/include ] || fail "pkg-config includedir"
    # shellcheck disable=SC2046
    cc "$root/tests/install/consumer/consumer.c" $(pkg-config --cflags --libs tervane) -o consumer
    [ "$(./consumer)" = "$abc_md5" ] || fail "pkg-config consumer"
    [ -f /usr/share/doc/tervane/cli.md ] || fail "no /usr/share/doc/tervane/cli.md"
    /usr/bin/python3 -c "import tervane; assert tervane.md5_hex(b'abc') == '$abc_md5', 'md5'" ||
      fail "installed Python module"
  )
  dpkg_retry --purge tervane || fail "dpkg --purge tervane"
  installed=no
  exec 8>&-
  [ ! -e /usr/lib/libtervane.so.1 ] || fail "dpkg --purge left the library behind"
  ! compgen -G '/usr/lib/python3/dist-packages/__pycache__/tervane.*' >/dev/null ||
    fail "dpkg --purge left the module's byte code behind"
  if [ -n "$lintian_pid" ] && ! wait "$lintian_pid"; then
    grep -v 'root privileges' "$work/lintian.log" >&2
    fail "lintian reports the tags above"
  fi
  echo "check-packages: linux .deb installed, used and removed; lintian clean"
}

check_zip() {
  local flavour=$1 zip dir top
  zip=$(cat "$work/file-$flavour")
  [ -n "$zip" ] || fail "$flavour: no .zip built"
  dir=$work/$flavour
  mkdir -p "$dir"
  cmake -E chdir "$dir" cmake -E tar xf "$root/$zip"
  # One folder, named like the .zip.
  top=$(basename "$zip" .zip)
  [ "$(ls -A "$dir")" = "$top" ] || fail "$zip holds $(ls -A "$dir" | tr '\n' ' '), not one folder $top"
  dir=$dir/$top
  for f in bin/Tervane.dll bin/tervane.exe bin/tervane.py lib/Tervane.lib lib/tervane.def \
    include/tervane.h include/tervane_status.h README.md LICENSE docs/cli.md \
    examples/host/tervane_host.c; do
    [ -e "$dir/$f" ] || fail "$zip lacks $f"
  done
  cmp -s "$dir/LICENSE" "$root/LICENSE" || fail "$zip: LICENSE is not the project's"
  # Nothing of the machine that built it: no build path, not even
  # flattened into a member name.
  local flat=${root//[\/.-]/_}
  ! grep -aqF -e "$root" -e "$flat" "$dir/lib/Tervane.lib" ||
    fail "$zip: lib/Tervane.lib holds a build path ($(strings -a "$dir/lib/Tervane.lib" | grep -F -e "$root" -e "$flat" | head -n 1))"
  cp "$work/abc.txt" "$dir/"
  out=$(cd "$dir" && "$root/scripts/wine-run" bin/tervane.exe md5 abc.txt | tr -d '\r')
  [ "$out" = "$abc_md5  abc.txt" ] || fail "$flavour: tervane.exe from the .zip printed '$out'"

  local bits=64 clang_target=x86_64-pc-windows-msvc mingw=x86_64-w64-mingw32 kill_at=""
  if [ "$flavour" = win32 ]; then
    bits=32 clang_target=i686-pc-windows-msvc mingw=i686-w64-mingw32 kill_at=--kill-at
  fi
  local hosts=$work/hosts-$flavour
  mkdir -p "$hosts"
  cp "$dir/bin/Tervane.dll" "$hosts/"
  # The example host, built from the .zip's source and headers.
  "$mingw-gcc" -O1 -I"$dir/include" "$dir/examples/host/tervane_host.c" -static-libgcc \
    -o "$hosts/tervane_host.exe" || fail "$flavour: the example host does not build"
  (cd "$hosts" && "$root/scripts/wine-run" tervane_host.exe >/dev/null) ||
    fail "$flavour: the example host fails with the .zip's DLL"
  # Tervane.lib with lld-link at its defaults (32-bit: /safeseh).
  clang --target="$clang_target" -ffreestanding -O1 -I"$dir/include" -c \
    "$root/tests/install/freestanding_host.c" -o "$hosts/freestanding_host.obj" &&
    lld-link /entry:start /subsystem:console /nodefaultlib "/out:$hosts/lld_host.exe" \
      "$hosts/freestanding_host.obj" "$dir/lib/Tervane.lib" ||
    fail "$flavour: lld-link does not link a host with the .zip's Tervane.lib"
  (cd "$hosts" && "$root/scripts/wine-run" lld_host.exe) ||
    fail "$flavour: the host lld-link built with Tervane.lib fails"
  # An import library of one's own from the .def, as the README says.
  # shellcheck disable=SC2086 # kill_at is empty or one word
  "$mingw-dlltool" $kill_at --input-def "$dir/lib/tervane.def" --dllname Tervane.dll \
    --output-lib "$hosts/libtervane_own.a" &&
    "$mingw-gcc" -O1 -I"$dir/include" "$root/tests/install/consumer/consumer.c" \
      "$hosts/libtervane_own.a" -static-libgcc -o "$hosts/own_import.exe" ||
    fail "$flavour: no host links with an import library built from lib/tervane.def"
  [ "$(cd "$hosts" && "$root/scripts/wine-run" own_import.exe | tr -d '\r')" = "$abc_md5" ] ||
    fail "$flavour: the host linked through the .def's import library fails"
  echo "check-packages: $zip unpacked; its tervane.exe and example host ran under Wine;" \
    "hosts linked with lld-link and through its .def ran ($bits-bit)"
}

# The packages of all flavours are made at once.
pids=()
for flavour in "${flavours[@]}"; do
  package "$flavour" >"$work/file-$flavour" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || exit 1; done

for flavour in "${flavours[@]}"; do
  case "$flavour" in
    linux) check_deb ;;
    win64 | win32) check_zip "$flavour" ;;
    *) fail "unknown flavour $flavour" ;;
  esac
done
