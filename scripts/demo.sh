#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job in one command: installs what the Linux flavour needs (a
# compiler and CMake; nothing of Wine or mingw), builds it without its tests,
# then has the tervane host digest a file and round-trip it through encrypt
# and decrypt. (scripts/test-all.sh installs the rest and builds the tests.)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh --linux-only
cmake --preset linux -DTERVANE_BUILD_TESTS=OFF -DTERVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build --preset linux -j "$(nproc)" >/dev/null
tervane=build/linux/bin/tervane

echo "== tervane sha512 README.md | sha512sum -c"
"$tervane" sha512 README.md | sha512sum -c

echo "== tervane encrypt | tervane decrypt (AES-128-CBC), compared with the original"
export TERVANE_KEY='a 16-byte secret'
"$tervane" encrypt --block 128 --key-bits 128 README.md |
  "$tervane" decrypt --block 128 --key-bits 128 | cmp - README.md
echo "round trip ok"
