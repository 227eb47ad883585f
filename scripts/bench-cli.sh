#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The tervane program against the tools a user has, one run each, beside
# each other: 1 GiB (or the size given in MiB) of random bytes in the page
# cache, digested and encrypted; wall time and peak resident memory from
# GNU time. Uses build/linux (build it first).
#   scripts/bench-cli.sh [MiB]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tervane=$root/build/linux/bin/tervane
[ -x "$tervane" ] || { echo "bench-cli: build the linux preset first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "bench-cli: needs GNU time (apt-get install time)" >&2; exit 2; }
mib=${1:-1024}
work=$(mktemp -d "${TMPDIR:-/tmp}/tervane-bench-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((mib * 1024 * 1024)) /dev/urandom >input
export TERVANE_KEY='thirty-two bytes of key material'
key=$(printf '%s' "$TERVANE_KEY" | od -An -v -tx1 | tr -d ' \n')
"$tervane" encrypt --block 128 --key-bits 256 input sealed
tail -c +17 sealed >ciphertext
iv=$(head -c 16 sealed | od -An -v -tx1 | tr -d ' \n')

# measure LABEL COMMAND: "LABEL  <seconds> s  <peak> MiB"
measure() {
  local label=$1
  shift
  rm -f out
  /usr/bin/time -f '%e %M' -o time.txt sh -c "$*" >/dev/null 2>&1
  read -r seconds kib <time.txt
  awk -v l="$label" -v s="$seconds" -v k="$kib" \
    'BEGIN { printf "| %-44s | %6s s | %6.1f MiB |\n", l, s, k / 1024 }'
}

echo "| ${mib} MiB | time | peak |"
echo "|---|---:|---:|"
measure "tervane sha512 < input" "'$tervane' sha512 < input"
measure "sha512sum < input" "sha512sum < input"
measure "cat input | tervane sha512" "cat input | '$tervane' sha512"
measure "cat input | sha512sum" "cat input | sha512sum"
for algorithm in md5 sha1; do
  measure "tervane $algorithm input" "'$tervane' $algorithm input"
  measure "${algorithm}sum input" "${algorithm}sum input"
done
measure "tervane encrypt --block 128 --key-bits 256" \
  "'$tervane' encrypt --block 128 --key-bits 256 input out"
measure "openssl enc -aes-256-cbc" "openssl enc -aes-256-cbc -K $key -iv $iv -in input -out out"
measure "tervane decrypt --block 128 --key-bits 256" \
  "'$tervane' decrypt --block 128 --key-bits 256 sealed out"
measure "openssl enc -d -aes-256-cbc" "openssl enc -d -aes-256-cbc -K $key -iv $iv -in ciphertext -out out"
