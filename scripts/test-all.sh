#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The project's test command: installs what is missing (scripts/setup.sh),
# then configures, builds and tests the three flavours: linux natively, win64
# and win32 under Wine (win32 through qemu), in one fresh Wine prefix made
# for this run; the linux suite again under the sanitizers; and a short
# fuzzing run. Exits non-zero if any step of any flavour failed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${TERVANE_JOBS:-$(nproc)}
flavours=(linux win64 win32)

started=$SECONDS
bash scripts/setup.sh || { echo "test-all: setup failed" >&2; exit 1; }
echo "test-all: setup took $((SECONDS - started)) s"

# One Wine prefix for the whole run. It is created in the background while
# the flavours build; the server then stays up between the test programs.
work=$(mktemp -d "${TMPDIR:-/tmp}/tervane-test-all.XXXXXX")
export WINEPREFIX=$work/wine
export WINEARCH=win64
export WINEDEBUG=-all
export QEMU_RESERVED_VA=0x7fff0000
wine64=/usr/lib/wine/wine64

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wait >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Wine's services outlive the command that starts them; pointed at a log file
# they cannot hold this script's output open.
"$wine64" wineboot --init </dev/null >"$work/wineboot.log" 2>&1 &
wineboot_pid=$!

declare -A result timing
passed_count=0
failed_count=0
for flavour in "${flavours[@]}"; do
  step_start=$SECONDS
  echo "=== $flavour: configure and build"
  if cmake --preset "$flavour" >"$work/configure-$flavour.log" 2>&1 &&
    cmake --build --preset "$flavour" -j "$jobs" >"$work/build-$flavour.log" 2>&1; then
    result[$flavour]=built
  else
    cat "$work/configure-$flavour.log" "$work/build-$flavour.log" 2>/dev/null | tail -n 60
    result[$flavour]="build FAILED"
  fi
  timing[$flavour]="build $((SECONDS - step_start)) s"
done

# The sanitizer runs build and test in the background while the Windows
# flavours run under Wine (which mostly waits): the whole linux suite with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the thread tests with
# ThreadSanitizer.
sanitizers=(linux-asan linux-tsan)
run_sanitizer() {
  local preset=$1 log=$work/$1.log
  if ! cmake --preset "$preset" >"$log" 2>&1 || ! cmake --build --preset "$preset" -j "$jobs" >>"$log" 2>&1; then
    echo "build FAILED" >"$work/$preset.result"
  elif ctest --preset "$preset" -j "$jobs" >"$work/ctest-$preset.log" 2>&1; then
    echo passed >"$work/$preset.result"
  else
    echo "tests FAILED" >"$work/$preset.result"
  fi
}
sanitizer_start=$SECONDS
(for preset in "${sanitizers[@]}"; do run_sanitizer "$preset"; done) &
sanitizer_pid=$!

wine_ready=yes
if ! wait "$wineboot_pid"; then
  echo "test-all: creating the Wine prefix failed:" >&2
  tail -n 30 "$work/wineboot.log" >&2
  wine_ready=no
elif [ ! -e "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
  # The prefix was made without the 32-bit loader (binfmt rule missing).
  echo "test-all: the Wine prefix has no 32-bit side" >&2
  wine_ready=no
else
  # The server has ended since; keep a new one up for the whole run and
  # start the prefix's services again, detached from our output.
  wineserver -p </dev/null >/dev/null 2>&1
  "$wine64" wineboot </dev/null >>"$work/wineboot.log" 2>&1
fi

for flavour in "${flavours[@]}"; do
  [ "${result[$flavour]}" = built ] || continue
  if [ "$flavour" != linux ] && [ "$wine_ready" != yes ]; then
    result[$flavour]="not tested (no Wine prefix)"
    continue
  fi
  step_start=$SECONDS
  echo "=== $flavour: test"
  if ctest --preset "$flavour" --output-on-failure -j "$jobs" 2>&1 | tee "$work/ctest-$flavour.log"; then
    result[$flavour]=passed
  else
    result[$flavour]="tests FAILED"
  fi
  # "N% tests passed, F tests failed out of T"
  if read -r failed total < <(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$work/ctest-$flavour.log"); then
    passed_count=$((passed_count + total - failed))
    failed_count=$((failed_count + failed))
  fi
  timing[$flavour]+=", ctest $((SECONDS - step_start)) s"
done

# The packages, from the build trees above: the .deb installed with dpkg,
# used and removed; each .zip unpacked and its tervane.exe run under Wine.
step_start=$SECONDS
packaged=()
for flavour in "${flavours[@]}"; do
  case "${result[$flavour]}" in "build FAILED" | "not tested"*) continue ;; esac
  packaged+=("$flavour")
done
echo "=== packages: ${packaged[*]}"
flavours+=(packages)
if [ "${#packaged[@]}" -gt 0 ] &&
  bash scripts/check-packages.sh "${packaged[@]}" 2>&1 | tee "$work/packages.log"; then
  result[packages]=passed
  passed_count=$((passed_count + 1))
else
  result[packages]="tests FAILED"
  failed_count=$((failed_count + 1))
fi
timing[packages]="$((SECONDS - step_start)) s"

# A short fuzzing run (libFuzzer with ASan and UBSan), linux: the exports
# with arbitrary arguments, and every path of each engine against OpenSSL
# and the reference Rijndael; the two run side by side.
step_start=$SECONDS
fuzz_seconds=${TERVANE_FUZZ_SECONDS:-20}
echo "=== linux-fuzz: build, then fuzz the exports and the paths for $fuzz_seconds s"
flavours+=(linux-fuzz)
if cmake --preset linux-fuzz >"$work/configure-fuzz.log" 2>&1 &&
  cmake --build --preset linux-fuzz -j "$jobs" >"$work/build-fuzz.log" 2>&1; then
  mkdir -p "$work/corpus" "$work/corpus-differential"
  build/linux-fuzz/bin/exports_fuzz -max_total_time="$fuzz_seconds" \
    -rss_limit_mb=4096 -print_final_stats=1 "$work/corpus" >"$work/fuzz.log" 2>&1 &
  exports_pid=$!
  build/linux-fuzz/bin/differential_fuzz -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 \
    -print_final_stats=1 "$work/corpus-differential" tests/fuzz/corpus >"$work/fuzz-differential.log" 2>&1
  differential_status=$?
  wait "$exports_pid"
  exports_status=$?
  if [ "$exports_status" = 0 ] && [ "$differential_status" = 0 ]; then
    result[linux-fuzz]=passed
    passed_count=$((passed_count + 2))
    grep -E '^(stat::number_of_executed_units|Done)' "$work/fuzz.log" || true
    sed -n '/^differential executions per path/,$p' "$work/fuzz-differential.log"
  else
    tail -n 40 "$work/fuzz.log" "$work/fuzz-differential.log"
    result[linux-fuzz]="tests FAILED"
    failed_count=$((failed_count + 1))
  fi
else
  cat "$work/configure-fuzz.log" "$work/build-fuzz.log" 2>/dev/null | tail -n 60
  result[linux-fuzz]="build FAILED"
fi
timing[linux-fuzz]="$((SECONDS - step_start)) s"

echo "=== sanitizers: waiting for ${sanitizers[*]}"
wait "$sanitizer_pid"
for preset in "${sanitizers[@]}"; do
  flavours+=("$preset")
  result[$preset]=$(cat "$work/$preset.result" 2>/dev/null || echo "build FAILED")
  timing[$preset]="with the Wine runs, $((SECONDS - sanitizer_start)) s for both"
  if [ "${result[$preset]}" = "build FAILED" ]; then
    tail -n 60 "$work/$preset.log"
    continue
  fi
  [ "${result[$preset]}" = passed ] || cat "$work/ctest-$preset.log"
  if read -r failed total < <(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$work/ctest-$preset.log"); then
    passed_count=$((passed_count + total - failed))
    failed_count=$((failed_count + failed))
  fi
done

status=0
echo "=== summary ($((SECONDS - started)) s in all)"
for flavour in "${flavours[@]}"; do
  echo "  $flavour: ${result[$flavour]} (${timing[$flavour]})"
  [ "${result[$flavour]}" = passed ] || status=1
done
# A build failure counts as a failed test of that flavour.
for flavour in "${flavours[@]}"; do
  [ "${result[$flavour]}" = "build FAILED" ] && failed_count=$((failed_count + 1))
done
echo "test-all: $passed_count passed, $failed_count failed"
exit "$status"
