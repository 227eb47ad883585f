#!/usr/bin/env bash
# Builds the packages from the flavours' existing build trees and tries each
# as a user would. linux: installs the .deb with dpkg, runs the installed
# tervane, builds and runs a pkg-config consumer, imports the Python module,
# checks the package with lintian (where installed), then removes it.
# win64, win32: unpacks the .zip and runs its tervane.exe under Wine
# (scripts/wine-run; uses $WINEPREFIX when set).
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
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 &
    lintian_pid=$!
  fi
  # One check at a time installs the package on this machine.
  exec 8>"${TMPDIR:-/tmp}/tervane-check-packages.lock"
  flock -w 900 8 || fail "another check holds the package lock"
  dpkg_retry -i "$deb" || fail "dpkg -i $deb"
  installed=yes
  (
    cd "$work"
    [ "$(/usr/bin/tervane md5 abc.txt)" = "$abc_md5  abc.txt" ] || fail "installed tervane md5"
    /usr/bin/tervane sha512 abc.txt | sha512sum --quiet -c || fail "installed tervane sha512"
    # shellcheck disable=SC2046
    cc "$root/tests/install/consumer/consumer.c" $(pkg-config --cflags --libs tervane) -o consumer
    [ "$(./consumer)" = "$abc_md5" ] || fail "pkg-config consumer"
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
  local flavour=$1 zip dir
  zip=$(cat "$work/file-$flavour")
  [ -n "$zip" ] || fail "$flavour: no .zip built"
  dir=$work/$flavour
  mkdir -p "$dir"
  cmake -E chdir "$dir" cmake -E tar xf "$root/$zip"
  for f in bin/Tervane.dll bin/tervane.exe lib/Tervane.lib include/tervane.h \
    include/tervane_status.h README.md; do
    [ -e "$dir/$f" ] || fail "$zip lacks $f"
  done
  compgen -G "$dir/lib/*.def" >/dev/null || fail "$zip lacks the .def"
  cp "$work/abc.txt" "$dir/"
  out=$(cd "$dir" && "$root/scripts/wine-run" bin/tervane.exe md5 abc.txt | tr -d '\r')
  [ "$out" = "$abc_md5  abc.txt" ] || fail "$flavour: tervane.exe from the .zip printed '$out'"
  echo "check-packages: $zip unpacked, its tervane.exe ran under Wine"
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
