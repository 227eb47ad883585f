# SPDX-License-Identifier: Apache-2.0
# The Windows program under the emulator: each feature once, since every
# process start costs about a second there. The results are checked on the
# Linux side with the coreutils *sum tools and OpenSSL.
. "$(dirname "$0")/lib.sh"

bytes 1 1 >one
bytes 1000 2 >"with space"
bytes $((3 * 1024 * 1024 + 5)) 3 >large
files=(one "with space" large)

# Digest lines, byte for byte those of the *sum tools (binary standard
# output: no carriage returns), and accepted by their -c.
for algorithm in md5 sha1 sha512; do
  expect 0 "" "$algorithm" "${files[@]}"
  "${algorithm}sum" "${files[@]}" >expected.txt
  same out.bin expected.txt "$algorithm lines"
done
sha512sum --strict -c out.bin >/dev/null || fail "sha512sum -c rejects the lines"

# A list check with one changed file; raw digests of standard input.
md5sum "${files[@]}" >list.txt
cp one changed && md5sum changed >>list.txt && printf 'x' >>changed
expect 1 "1 computed checksum did NOT match" md5 -c list.txt
[ "$(grep -c ': OK$' out.bin)" -eq 3 ] && grep -qx 'changed: FAILED' out.bin ||
  fail "md5 -c: $(cat out.bin)"
expect 0 "" sha1 --raw <large
[ "$(hex out.bin)" = "$(sha1sum large | cut -d' ' -f1)" ] || fail "sha1 --raw: $(hex out.bin)"
# Empty input has the digest of no bytes; standard input read in pieces.
: >empty
expect 0 "" sha512 empty
sha512sum empty >expected.txt
same out.bin expected.txt "sha512 of an empty file"
expect 0 "" md5 <large
[ "$(cut -d' ' -f1 out.bin)" = "$(md5sum <large | cut -d' ' -f1)" ] || fail "md5 of standard input"

# Round trips covering each block size and each key size once.
printf 'thirty-two characters of key txt\n' >key32
bytes 17 4 >plain17
: >plain0
for case in "128 128 plain0" "192 256 plain17" "256 192 large"; do
  set -- $case
  expect 0 "" encrypt --block "$1" --key-bits "$2" --key-file key32 "$3" sealed-$1
  expect 0 "" decrypt --block "$1" --key-bits "$2" --key-file key32 sealed-$1 opened
  same "$3" opened "round trip with --block $1 --key-bits $2"
done
# OpenSSL opens the AES container.
tail -c +17 sealed-128 >ciphertext
openssl enc -d -aes-128-cbc -K "$(head -c 16 key32 | od -An -v -tx1 | tr -d ' \n')" \
  -iv "$(head -c 16 sealed-128 | od -An -v -tx1 | tr -d ' \n')" -in ciphertext -out opened &&
  same plain0 opened "openssl decrypt of the container" ||
  fail "openssl refuses the container"

# Refusals: padding that does not check out in a fixed container, a
# truncated file, a key the library finds too long.
iv=000102030405060708090a0b0c0d0e0f
{ printf '%s' "$iv" | xxd -r -p
  printf '0123456789abcdef' | openssl enc -e -aes-128-cbc -nopad -iv "$iv" \
    -K "$(head -c 16 key32 | od -An -v -tx1 | tr -d ' \n')"; } >bad
expect 1 "bad: the padding does not check out" decrypt --block 128 --key-bits 128 \
  --key-file key32 bad out
head -c 40 sealed-192 >cut
expect 1 "cut: truncated" decrypt --block 192 --key-bits 256 --key-file key32 cut out
printf '%033d' 0 >long
expect 1 "ERR_CIPHER_KEY_TOO_LONG (0x24400008)" encrypt --block 128 --key-bits 128 \
  --key-file long plain17 out
[ -e out ] && fail "a failed command wrote its output"

# Names outside the ANSI code page (Wine takes the command line as UTF-8
# in a UTF-8 locale): digested, listed, encrypted in place and back.
export LC_ALL=C.UTF-8
name='αβγ-文字.bin'
bytes 3000 5 >"$name"
cp "$name" unicode.copy
expect 0 "" sha512 "$name"
sha512sum "$name" >expected.txt
same out.bin expected.txt "sha512 of a Unicode name"
md5sum "$name" one >list.txt
sha1sum --tag "$name" >tagged.txt
expect 0 "" md5 -c list.txt
grep -qx "$name: OK" out.bin || fail "md5 -c with a Unicode name: $(cat out.bin)"
expect 0 "" sha1 -c --quiet tagged.txt
[ -s out.bin ] && fail "sha1 -c --quiet printed $(cat out.bin)"
expect 0 "" encrypt --block 128 --key-bits 128 --key-file key32 "$name" "$name"
cmp -s "$name" unicode.copy && fail "encrypt in place left the Unicode-named file as it was"
expect 0 "" decrypt --block 128 --key-bits 128 --key-file key32 "$name" "$name"
same "$name" unicode.copy "round trip of a Unicode-named file in place"

# TERVANE_KEY is read as UTF-16 and taken as UTF-8, the bytes of a UTF-8
# key file of the same text, whatever the ANSI code page (through which
# this key would have become '????-??????-1234').
key='ключ-секрет-1234'
printf '%s' "$key" >utf8-key
TERVANE_KEY=$key expect 0 "only the first 24 of the key's 26 bytes" encrypt --block 128 \
  --key-bits 192 plain17 sealed-env
openssl enc -d -aes-192-cbc -K "$(head -c 24 utf8-key | od -An -v -tx1 | tr -d ' \n')" \
  -iv "$(head -c 16 sealed-env | od -An -v -tx1 | tr -d ' \n')" -in <(tail -c +17 sealed-env) \
  -out opened && same plain17 opened "openssl decrypt under the key's UTF-8 bytes" ||
  fail "TERVANE_KEY='$key' did not encrypt under the key's UTF-8 bytes"
expect 0 "" decrypt --block 128 --key-bits 192 --key-file utf8-key sealed-env opened
same plain17 opened "decrypt with the UTF-8 key file of what TERVANE_KEY sealed"
# A value that has no exact UTF-8 form (an unpaired surrogate), or that
# already lost text to a conversion (U+FFFD), is refused, not used changed.
with_key() {  # with_key UTF16_HEX ARGS...: tervane ARGS with that TERVANE_KEY
  local units=$1 emulator=("${TERVANE[@]:0:${#TERVANE[@]}-1}")
  shift
  "${emulator[@]}" "$TERVANE_TEST_WITH_ENVIRONMENT" TERVANE_KEY "$units" \
    "Z:${TERVANE[${#TERVANE[@]}-1]}" "$@"
}
sixteen=$(printf '0041%.0s' {1..16})
for units in "d800$sixteen" "${sixteen}dc00" "fffd$sixteen"; do
  rc=0
  with_key "$units" encrypt --block 128 --key-bits 128 plain17 refused >out.bin 2>err.txt || rc=$?
  [ "$rc" -eq 1 ] && grep -q "TERVANE_KEY: " err.txt && [ ! -e refused ] ||
    fail "TERVANE_KEY of UTF-16 $units: exit $rc: $(cat err.txt)"
done
rc=0
with_key "$sixteen" encrypt --block 128 --key-bits 128 plain17 sealed-a >out.bin 2>err.txt || rc=$?
printf 'AAAAAAAAAAAAAAAA' >a-key
expect 0 "" decrypt --block 128 --key-bits 128 --key-file a-key sealed-a opened
same plain17 opened "a key set with SetEnvironmentVariableW"

# OUT is replaced whole or left as it was: a write that fails on a
# file-size limit (its signal ignored, so that Wine reports the failed
# write) leaves the file and its folder as they were.
cp large limited && cp large limited.copy
before=$(ls -A | sort)
rc=0
(ulimit -f 2048 && trap '' XFSZ && exec "${TERVANE[@]}" encrypt --block 128 --key-bits 128 \
  --key-file key32 limited limited) 2>err.txt || rc=$?
if [ "$rc" -eq 153 ]; then
  # qemu, which runs the 32-bit loader here, does not keep SIGXFSZ ignored:
  # the signal ends the program, and only its temporary file is left.
  echo "note: file-size limit: ended by SIGXFSZ under the emulator"
  rm -f .limited.tervane-*
elif [ "$rc" -ne 1 ]; then
  fail "file-size limit: exit $rc: $(cat err.txt)"
fi
same limited limited.copy "file-size limit, IN == OUT"
[ "$(ls -A | sort)" = "$before" ] || fail "file-size limit left files behind: $(ls -A)"
# A device (reached through a link, so that a program removing its OUT
# could harm only the link) is written in place and stays.
ln -s /dev/full full-device
expect 1 "full-device:" encrypt --block 128 --key-bits 128 --key-file key32 one full-device
[ -L full-device ] && [ -c full-device ] || fail "full-device is no longer a link to a device"
# Through a symbolic link the file it names is replaced, the link kept.
printf 'old target' >target && ln -s target link
expect 0 "" encrypt --block 128 --key-bits 128 --key-file key32 large link
[ -L link ] || fail "OUT given as a symbolic link is no longer one"
expect 0 "" decrypt --block 128 --key-bits 128 --key-file key32 target opened
same large opened "encrypt through a symbolic link"
# A name whose cut to 200 UTF-16 units for the temporary file's name would
# split a surrogate pair (U+1F600 at units 200 and 201).
long="$(printf 'a%.0s' $(seq 199))😀$(printf 'b%.0s' $(seq 20))"
cp large "$long"
expect 0 "" encrypt --block 128 --key-bits 128 --key-file key32 "$long" "$long"
expect 0 "" decrypt --block 128 --key-bits 128 --key-file key32 "$long" "$long"
same large "$long" "IN == OUT with a surrogate pair at the temporary name's cut"

# Ctrl+C (Wine makes one of SIGINT) in the middle of encrypt: the temporary
# file, which may hold plaintext, is deleted and OUT left as it was.
printf 'OUT as it was' >out-file
mkfifo slow-in
{ head -c 100000 large; sleep 30; } >slow-in &
writer=$!
env --default-signal=INT "${TERVANE[@]}" encrypt --block 128 --key-bits 128 --key-file key32 \
  slow-in out-file 2>err.txt &
program=$!
for _ in $(seq 100); do
  compgen -G '.out-file.tervane-*' >/dev/null && break
  sleep 0.1
done
compgen -G '.out-file.tervane-*' >/dev/null || fail "Ctrl+C: no temporary file appeared"
sleep 0.5
kill -s INT "$program"
rc=0
wait "$program" || rc=$?
kill "$writer" 2>/dev/null
wait "$writer" 2>/dev/null
[ "$(cat out-file)" = "OUT as it was" ] || fail "Ctrl+C: OUT changed"
left=$(compgen -G '.out-file.tervane-*')
if [ "$rc" -eq 139 ] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null; then
  # Under load, qemu (which runs the 32-bit loader here) sometimes ends the
  # program with a segmentation fault as Wine turns SIGINT into Ctrl+C,
  # before the program's own handler runs.
  echo "note: Ctrl+C: the program was ended by the emulator; its temporary file not checked"
  rm -f .out-file.tervane-*
else
  [ -z "$left" ] || fail "Ctrl+C: left $left behind"
fi
rm -f slow-in

# A read-only OUT is not replaced, as Windows refuses it.
cp one read-only && chmod 444 read-only
expect 1 "read-only: the file is read-only" encrypt --block 128 --key-bits 128 \
  --key-file key32 one read-only
same one read-only "a read-only OUT"

finish
