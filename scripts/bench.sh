#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmark preset (Release) and prints one table of ratios, peer
# time / Tervane time, for every export at 64 B, 1 KiB, 16 KiB and 1 MiB
# beside OpenSSL and libmcrypt, then the thread table (calls/s on 8 threads
# over 1 thread, Tervane's beside its peer's); draws docs/performance.png
# (throughput against buffer size) with gnuplot.
#
#   scripts/bench.sh [--quick] [--threads] [--no-plot] [tervane_bench flags...]
#       --quick    shorter measurements (3 repetitions of 10 ms): a rough look,
#                  which leaves docs/performance.png alone
#       --threads  only the thread table (same as --benchmark_filter=^threads:)
#       --no-plot  leave docs/performance.png alone
#       anything else goes to tervane_bench (e.g. --benchmark_filter=md5);
#       a filtered run draws no plot.
#   scripts/bench.sh --dll
#       MB/s at 1 MiB of the linux library and of the win64 and win32 DLLs
#       (under Wine), side by side, from dll_throughput.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${TERVANE_JOBS:-$(nproc)}

build() {  # build PRESET [TARGET]
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs" ${2:+--target "$2"} >/dev/null
}

machine() {
  local cpu
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
  echo "machine: $cpu, $(nproc) CPUs, Linux $(uname -r); $(openssl version 2>/dev/null | cut -d' ' -f1-2)"
}

if [ "${1:-}" = --dll ]; then
  build bench dll_throughput
  build win64 dll_throughput
  build win32 dll_throughput
  machine
  declare -A mbs
  read_figures() {  # read_figures NAME COMMAND...
    local name=$1 line
    shift
    while IFS= read -r line; do
      mbs[$name:${line:0:22}]=$(awk '{print $(NF-1)}' <<<"$line")
    done < <("$@")
  }
  read_figures linux build/bench/bin/dll_throughput
  read_figures win64 scripts/wine-run build/win64/bin/dll_throughput.exe
  read_figures win32 scripts/wine-run build/win32/bin/dll_throughput.exe
  echo "| 1 MiB per call | linux MB/s | win64 MB/s | win64/linux | win32 MB/s | win32/linux |"
  echo "|---|---:|---:|---:|---:|---:|"
  for c in "md5hash" "sha1hash" "sha512hash" "encrypt AES-256" "decrypt AES-256" \
    "encrypt 256-bit block" "decrypt 256-bit block"; do
    key=$(printf '%-22s' "$c")
    l=${mbs[linux:$key]:-} w64=${mbs[win64:$key]:-} w32=${mbs[win32:$key]:-}
    awk -v c="$c" -v l="$l" -v a="$w64" -v b="$w32" 'BEGIN {
      ra = (l > 0 && a > 0) ? sprintf("%.2f", a / l) : "–"
      rb = (l > 0 && b > 0) ? sprintf("%.2f", b / l) : "–"
      printf "| %s | %s | %s | %s | %s | %s |\n", c, l, a, ra, b, rb }'
  done
  exit 0
fi

plot=yes
args=()
for arg in "$@"; do
  case "$arg" in
    # The tracked plot shows full measurements only.
    --quick) plot=no; args+=(--benchmark_min_time=0.01 --benchmark_repetitions=3) ;;
    --threads) plot=no; args+=(--benchmark_filter=^threads:) ;;
    --no-plot) plot=no ;;
    --benchmark_filter=*) plot=no; args+=("$arg") ;;
    *) args+=("$arg") ;;
  esac
done

build bench
machine
script=build/bench/performance.gp
started=$SECONDS
build/bench/bin/tervane_bench --plot="$script" "${args[@]}"
echo "($((SECONDS - started)) s; best of 11 repetitions; ratios above 1: Tervane faster;" \
  "thread table: calls/s on 8 threads over 1 thread, in wall time, and Tervane's over the peer's)"
if [ "$plot" = yes ]; then
  if command -v gnuplot >/dev/null; then
    gnuplot -e "outfile='docs/performance.png'" "$script"
    echo "plot: docs/performance.png"
  else
    echo "plot skipped: gnuplot is not installed (scripts/setup.sh installs gnuplot-nox)"
  fi
fi
