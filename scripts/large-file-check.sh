#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The tervane program on a sparse file past 4 GiB (5 GiB and a few bytes, or
# the size given in GiB): its SHA-512 against sha512sum's, an encrypt and
# decrypt round trip compared with cmp, and the AES container opened by
# openssl enc -d. Writes about three times the size to a temporary folder
# (TMPDIR); not part of the test run. Uses build/linux (build it first).
#   scripts/large-file-check.sh [GiB]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tervane=$root/build/linux/bin/tervane
[ -x "$tervane" ] || { echo "large-file-check: build the linux preset first" >&2; exit 2; }
gib=${1:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/tervane-large.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
truncate -s "${gib}G" big
printf 'the last bytes of a sparse file' >>big
export TERVANE_KEY='thirty-two bytes of key material'

ours=$("$tervane" sha512 big | cut -d' ' -f1)
theirs=$(sha512sum big | cut -d' ' -f1)
[ "$ours" = "$theirs" ] || { echo "large-file-check: SHA-512 differs from sha512sum's" >&2; exit 1; }
echo "sha512 of $(stat -c %s big) bytes: equal to sha512sum's"

"$tervane" encrypt --block 128 --key-bits 256 big sealed
"$tervane" decrypt --block 128 --key-bits 256 sealed back
cmp big back
echo "encrypt and decrypt: round trip equal (cmp)"
rm back

key=$(printf '%s' "$TERVANE_KEY" | od -An -v -tx1 | tr -d ' \n')
iv=$(head -c 16 sealed | od -An -v -tx1 | tr -d ' \n')
tail -c +17 sealed | openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" -out opened
cmp big opened
echo "openssl enc -d opens the container: equal (cmp)"
