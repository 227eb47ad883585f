# SPDX-License-Identifier: Apache-2.0
# tervane md5|sha1|sha512 reads every input as a stream to its end: empty
# inputs, pipes, standard input, devices, files of /proc and /sys whose size
# is not what they hold, and a file past 4 GiB, each with the digest the
# coreutils tools give, in the same small memory whatever the size; and
# what it refuses: files it cannot read, wrong command lines.
. "$(dirname "$0")/lib.sh"

: >empty
printf abc >abc

for algorithm in md5 sha1 sha512; do
  # Empty input has the digest of no bytes, and lists naming empty files
  # verify, as with the *sum tools.
  expect 0 "" "$algorithm" empty
  "${algorithm}sum" empty >expected.txt
  same out.bin expected.txt "$algorithm of an empty file"
  expect 0 "" "$algorithm" <empty
  "${algorithm}sum" <empty >expected.txt
  same out.bin expected.txt "$algorithm of empty standard input"
  "${algorithm}sum" empty abc >list.txt
  expect 0 "" "$algorithm" -c list.txt
  [ "$(grep -c ': OK$' out.bin)" -eq 2 ] || fail "$algorithm -c with an empty file: $(cat out.bin)"

  # Pieces of every kind of source: a pipe whose writer pauses, /dev/zero cut
  # by head, a FIFO.
  { bytes 100000 1; sleep 0.2; bytes 300001 2; } >joined
  { bytes 100000 1; sleep 0.2; bytes 300001 2; } | tv "$algorithm" >out.bin 2>err.txt ||
    fail "$algorithm of a pipe: $(cat err.txt)"
  [ "$(cut -d' ' -f1 out.bin)" = "$("${algorithm}sum" <joined | cut -d' ' -f1)" ] ||
    fail "$algorithm of a pipe: $(cat out.bin)"
  head -c 3000000 /dev/zero | tv "$algorithm" --raw >out.bin 2>err.txt ||
    fail "$algorithm --raw of /dev/zero cut by head: $(cat err.txt)"
  [ "$(hex out.bin)" = "$(head -c 3000000 /dev/zero | "${algorithm}sum" | cut -d' ' -f1)" ] ||
    fail "$algorithm --raw of /dev/zero cut by head"

  # The other files are still digested, and the exit status tells.
  expect 1 "no-such-file:" "$algorithm" abc no-such-file empty abc
  [ "$(grep -c '  abc$' out.bin)" -eq 2 ] || fail "$algorithm skipped good files: $(cat out.bin)"
  [ "$(wc -l <out.bin)" -eq 3 ] || fail "$algorithm printed lines for bad files: $(cat out.bin)"
  expect 1 ".: Is a directory" "$algorithm" .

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

# Files whose shown size is not what they hold: /proc shows 0, /sys 4096.
for file in /proc/self/status /proc/version /sys/kernel/mm/transparent_hugepage/enabled \
  /sys/devices/system/cpu/online; do
  [ -r "$file" ] || continue
  expect 0 "" md5 "$file"
  md5sum "$file" >expected.txt
  # /proc/self is the reader itself: only its digest's form can be compared.
  if [ "$file" = /proc/self/status ]; then
    [ -n "$(cut -d' ' -f1 out.bin | grep -xE '[0-9a-f]{32}')" ] || fail "md5 $file: $(cat out.bin)"
  else
    same out.bin expected.txt "md5 of $file"
  fi
done

# Past 4 GiB (a sparse file: no disk space), one byte more than a 32-bit
# length holds; sha512sum digests it at the same time.
truncate -s 4294967297 four-gib-and-one
sha512sum four-gib-and-one >expected.txt &
oracle=$!
expect 0 "" sha512 four-gib-and-one
wait "$oracle"
same out.bin expected.txt "sha512 of 4 GiB + 1 byte"

# Bounded memory: 1 GiB through a pipe, and /dev/zero itself (endless) for
# a second and a half, each in a few MiB. The bound is what a user may
# expect of a streaming tool, far below the input.
head -c 1073741824 /dev/zero | "${TERVANE[@]}" sha1 >out.bin 2>err.txt &
peak=$(watch_peak $!)
wait $! || fail "sha1 of 1 GiB through a pipe: $(cat err.txt)"
# (sha1sum's digest of those bytes)
[ "$(cut -d' ' -f1 out.bin)" = 2a492f15396a6768bcbca016993f4b4c8b0b5307 ] ||
  fail "sha1 of 1 GiB of zeroes: $(cat out.bin)"
[ "$peak" -gt 0 ] && [ "$peak" -le 32768 ] || fail "sha1 of 1 GiB through a pipe: peak $peak KiB"
"${TERVANE[@]}" sha512 /dev/zero >out.bin 2>err.txt &
zero=$!
sleep 1.5
peak=$(peak_kib "$zero")
kill "$zero" 2>/dev/null
wait "$zero" 2>/dev/null
[ -n "$peak" ] && [ "$peak" -le 32768 ] || fail "sha512 of /dev/zero: peak '$peak' KiB"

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
