# SPDX-License-Identifier: Apache-2.0
# Shared by the command-line tests. Each script is run as
#   bash SCRIPT WORK_DIR [EMULATOR...] TERVANE
# and works in a fresh WORK_DIR with relative file names, so the same
# commands drive the Windows program under Wine.
set -uo pipefail

WORK=$1
shift
TERVANE=("$@")
export WINEDEBUG=${WINEDEBUG:--all}
unset TERVANE_KEY
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1

failures=0

tv() { "${TERVANE[@]}" "$@"; }

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect CODE TEXT ARGS...: runs tervane ARGS with standard output in out.bin
# and standard error in err.txt; the exit status must be CODE and standard
# error must hold TEXT (when TEXT is not empty). Standard input is
# inherited, so callers can redirect it.
expect() {
  local code=$1 text=$2
  shift 2
  local rc=0
  tv "$@" >out.bin 2>err.txt || rc=$?
  if [ "$rc" -ne "$code" ]; then
    fail "tervane $*: exit $rc, expected $code; stderr: $(cat err.txt)"
  elif [ -n "$text" ] && ! grep -qF -- "$text" err.txt; then
    fail "tervane $*: stderr lacks '$text': $(cat err.txt)"
  fi
}

# same FILE_A FILE_B WHAT
same() {
  cmp -s "$1" "$2" || fail "$3: $1 and $2 differ"
}

# bytes N SEED: N pseudo-random bytes, the same for the same SEED.
bytes() {
  head -c "$1" /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$2")" -iv 00000000000000000000000000000000
}

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }

# peak_kib PID: the largest resident size the process has had so far.
peak_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status" 2>/dev/null; }

# watch_peak PID: waits for the process, sampling its peak size; prints the
# last sample (the peak up to the last tenth of a second before it ended).
watch_peak() {
  local peak=0 now
  while kill -0 "$1" 2>/dev/null; do
    now=$(peak_kib "$1")
    [ -n "$now" ] && peak=$now
    sleep 0.1
  done
  echo "$peak"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}
