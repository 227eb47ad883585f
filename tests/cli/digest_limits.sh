# SPDX-License-Identifier: Apache-2.0
# What tervane md5|sha1|sha512 refuses, and how it says so: an empty input
# and one of 4 GiB or more (each call digests 1 byte to 4 GiB - 1), files
# it cannot read, and wrong command lines.
. "$(dirname "$0")/lib.sh"

: >empty
printf abc >abc
# Sparse: takes no disk space.
truncate -s 4294967296 four-gib
truncate -s 5000000000 five-gb

for algorithm in md5 sha1 sha512; do
  expect 1 "empty: empty input: $algorithm digests 1 byte to 4 GiB - 1 (4294967295 bytes)" \
    "$algorithm" empty
  [ -s out.bin ] && fail "$algorithm of an empty file printed $(cat out.bin)"
  expect 1 "'standard input': empty input" "$algorithm" <empty
  expect 1 "four-gib: 4294967296 bytes is too large: $algorithm digests 1 byte to 4 GiB - 1" \
    "$algorithm" four-gib
  expect 1 "five-gb: 5000000000 bytes is too large" "$algorithm" --raw five-gb
  [ -s out.bin ] && fail "$algorithm --raw of a too large file wrote bytes"

  # The other files are still digested, and the exit status tells.
  expect 1 "no-such-file:" "$algorithm" abc no-such-file empty abc
  [ "$(grep -c '  abc$' out.bin)" -eq 2 ] || fail "$algorithm skipped good files: $(cat out.bin)"
  [ "$(wc -l <out.bin)" -eq 2 ] || fail "$algorithm printed lines for bad files: $(cat out.bin)"

  expect 2 "unrecognized option '--bogus'" "$algorithm" --bogus abc
  # -c takes any number of lists, standard input when none is given.
  expect 1 "'standard input': no properly formatted checksum lines found" "$algorithm" -c <abc
  expect 1 "abc: no properly formatted checksum lines found" "$algorithm" -c abc abc
  [ "$(grep -c 'abc: no properly' err.txt)" -eq 2 ] || fail "$algorithm -c abc abc: $(cat err.txt)"
  expect 2 "the --raw option is meaningless when verifying checksums" "$algorithm" --raw -c abc
  expect 0 "" "$algorithm" --help
  grep -q "^Usage: tervane $algorithm" out.bin || fail "$algorithm --help: $(cat out.bin)"
  # A file named like an option, after --.
  cp abc ./--raw
  expect 0 "" "$algorithm" -- --raw
  grep -q '  --raw$' out.bin || fail "$algorithm -- --raw: $(cat out.bin)"
done

# A file that shows size 0 but has bytes is read, not refused as empty.
expect 0 "" sha1 /proc/self/status
[ -n "$(cut -d' ' -f1 out.bin | grep -xE '[0-9a-f]{40}')" ] || fail "sha1 /proc/self/status: $(cat out.bin)"
expect 0 "" md5 /proc/version
md5sum /proc/version >expected.txt
same out.bin expected.txt "md5 of /proc/version"

expect 2 "no command given"
expect 2 "unknown command 'sha256'" sha256 abc
expect 0 "" --help
grep -q "^Usage: tervane" out.bin || fail "--help: $(cat out.bin)"
expect 1 "no-such-library" --library no-such-library md5 abc
# A library given by a bare file name is looked for here, not searched.
cp "$(dirname "${TERVANE[${#TERVANE[@]} - 1]}")/libtervane.so" .
expect 0 "" --library libtervane.so md5 abc
grep -qx '900150983cd24fb0d6963f7d28e17f72  abc' out.bin || fail "--library libtervane.so: $(cat out.bin)"
expect 0 "" md5 abc --library=./libtervane.so
expect 2 "option '--library' requires an argument" md5 abc --library
expect 2 "option '--library' requires an argument" --library
expect 2 "unrecognized option '--bogus'" --bogus md5 abc
grep -qx "Try 'tervane --help' for more information." err.txt || fail "--bogus: $(cat err.txt)"
# --help and --version anywhere before the operands: the command's help,
# the program's version.
expect 0 "" --help md5
grep -q "^Usage: tervane md5" out.bin || fail "--help md5: $(cat out.bin)"
for args in "--version" "--vers md5" "md5 --version" "sha1 --ver abc" "encrypt --version"; do
  # shellcheck disable=SC2086 # the arguments are words
  expect 0 "" $args
  head -n 1 out.bin | grep -qx "tervane [0-9.]*" || fail "$args: $(cat out.bin)"
  grep -q "^paths: md5=" out.bin || fail "$args: $(cat out.bin)"
  grep -q "ignored" out.bin && fail "$args: $(cat out.bin)"
done
# The feature switch in any case, with tabs, /proc/cpuinfo spellings and
# path names; what it does not know is named.
TERVANE_CPU_DISABLE=$'SHA_NI\tall,Bogus portable avx512 sse4_1' expect 0 "" --version
grep -qx "paths: md5=portable sha1=portable sha512=portable rijndael128=portable \
rijndael192=portable rijndael256=portable" out.bin || fail "TERVANE_CPU_DISABLE=all: $(cat out.bin)"
grep -qx "TERVANE_CPU_DISABLE: names ignored: Bogus,portable" out.bin ||
  fail "TERVANE_CPU_DISABLE with unknown names: $(cat out.bin)"

finish
