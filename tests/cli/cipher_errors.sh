# SPDX-License-Identifier: Apache-2.0
# What tervane encrypt|decrypt refuses, and how it says so. The containers
# are made here with fixed keys and vectors, so every case is the same on
# every run: there is no integrity tag, and only such fixed containers can
# show a wrong key caught by the padding check.
. "$(dirname "$0")/lib.sh"

printf 'the right key 16\n' >key
printf 'the wrong key 16\n' >wrong
key_hex=$(printf 'the right key 16' | od -An -v -tx1 | tr -d ' \n')
wrong_hex=$(printf 'the wrong key 16' | od -An -v -tx1 | tr -d ' \n')
iv=000102030405060708090a0b0c0d0e0f
bytes 40 1 >plain
seal() { # seal PLAINTEXT_FILE [openssl options]: vector and ciphertext
  local input=$1
  shift
  { printf '%s' "$iv" | xxd -r -p
    openssl enc -e -aes-128-cbc -K "$key_hex" -iv "$iv" -in "$input" "$@"; }
}
sizes=(--block 128 --key-bits 128)

seal plain >good
expect 0 "" decrypt "${sizes[@]}" --key-file key good opened
same plain opened "decrypt of the fixed container"

# A wrong key: OpenSSL, too, finds the padding of this container broken.
openssl enc -d -aes-128-cbc -K "$wrong_hex" -iv "$iv" -in <(tail -c +17 good) \
  >/dev/null 2>&1 && fail "the fixed container passes the padding check under the wrong key"
expect 1 "good: the padding does not check out: wrong key" \
  decrypt "${sizes[@]}" --key-file wrong good opened-wrong
[ -e opened-wrong ] && fail "a failed decrypt still wrote its output"
printf 'kept' >kept
expect 1 "the padding does not check out" decrypt "${sizes[@]}" --key-file wrong good kept
[ "$(cat kept)" = kept ] || fail "a failed decrypt changed an existing output file"

# Wrong sizes: a key size or a block size the file was not made with.
expect 1 "the padding does not check out" decrypt --block 128 --key-bits 192 --pad-key \
  --key-file key good opened-wrong
expect 1 "not encrypted with --block 192" decrypt --block 192 --key-bits 128 --key-file key \
  good opened-wrong
expect 1 "the padding does not check out" decrypt --block 256 --key-bits 128 \
  --key-file key good opened-wrong

# Padding that is not whole: the last byte 0 or larger than a block, or the
# bytes it counts not all equal to it.
a13=41414141414141414141414141
for last_block in ${a13}414100 ${a13}414111 ${a13}020303 0f101010101010101010101010101010; do
  { bytes 32 2; printf '%s' "$last_block" | xxd -r -p; } >padded
  seal padded -nopad >bad
  expect 1 "bad: the padding does not check out" decrypt "${sizes[@]}" --key-file key bad out
done
# The same blocks with whole padding pass.
{ bytes 32 2; printf '%s' "${a13}030303" | xxd -r -p; } >padded
seal padded -nopad >fine
expect 0 "" decrypt "${sizes[@]}" --key-file key fine opened
[ "$(wc -c <opened)" -eq 45 ] || fail "three bytes of padding left $(wc -c <opened) bytes"

# Truncated files.
head -c 63 good >cut
expect 1 "cut: truncated, or not encrypted with --block 128: after the 16-byte vector, 47 bytes" \
  decrypt "${sizes[@]}" --key-file key cut out
head -c 16 good >vector-only
expect 1 "vector-only: truncated: 16 bytes" decrypt "${sizes[@]}" --key-file key vector-only out
: >empty
expect 1 "empty: empty, not an encrypted file" decrypt "${sizes[@]}" --key-file key empty out
[ -e out ] && fail "a failed decrypt still wrote its output"

# Keys the library refuses, with its status, and keys this program refuses.
printf '%033d' 0 >long
expect 1 "plain: encrypt failed: ERR_CIPHER_KEY_TOO_LONG (0x24400008)" \
  encrypt "${sizes[@]}" --key-file long plain out
expect 1 "good: decrypt failed: ERR_CIPHER_KEY_TOO_LONG (0x24400008)" \
  decrypt "${sizes[@]}" --key-file long good out
[ -e out ] && fail "a refused key still wrote the output"
printf 'sixteen\0bytes!!!' >nul
expect 1 "holds a NUL byte" encrypt "${sizes[@]}" --key-file nul plain out
: >empty-key
expect 1 "the key is empty" encrypt "${sizes[@]}" --key-file empty-key plain out
expect 1 "key file no-such-key:" encrypt "${sizes[@]}" --key-file no-such-key plain out
expect 1 "no-such-input:" encrypt "${sizes[@]}" --key-file key no-such-input out
TERVANE_KEY= expect 1 "TERVANE_KEY: the key is empty" encrypt "${sizes[@]}" plain out

# Wrong command lines.
expect 2 "no key: give --key-file FILE or set TERVANE_KEY" encrypt "${sizes[@]}" plain out
expect 2 "not taken from the command line" encrypt "${sizes[@]}" --key secret plain out
expect 2 "--block takes 128, 192 or 256" encrypt --block 64 --key-bits 128 --key-file key plain
expect 2 "--key-bits takes 128, 192 or 256" decrypt --block 128 --key-bits 512 --key-file key good
expect 2 "--block is required" encrypt --key-bits 128 --key-file key plain
expect 2 "--key-bits is required" encrypt --block 128 --key-file key plain
expect 2 "too many files" encrypt "${sizes[@]}" --key-file key plain out extra
expect 2 "cannot both come from standard input" encrypt "${sizes[@]}" --key-file - <plain
expect 2 "unrecognized option '--iv'" decrypt "${sizes[@]}" --key-file key --iv 00 good
expect 2 "not taken from the command line" encrypt "${sizes[@]}" --key=secret plain out
expect 2 "option '--k' is ambiguous; possibilities: '--key-bits' '--key-file' '--key'" \
  encrypt --block 128 --k 128 --key-file key plain out
expect 2 "option '--pad-key' doesn't allow an argument" encrypt "${sizes[@]}" --pad-key=1 plain
[ -e out ] && fail "a wrong command line wrote the output"
# Options shortened to prefixes that name only one.
expect 0 "" encrypt --bl 128 --key-b=128 --key-f key plain out
expect 0 "" decrypt --b=128 --key-bits 128 --key-fi=key out opened
same plain opened "round trip with shortened options"

# Standard output that cannot be written: exit 1, said once.
for command in "encrypt plain" "decrypt good"; do
  set -- $command
  rc=0
  tv "$1" "${sizes[@]}" --key-file key "$2" >/dev/full 2>err.txt || rc=$?
  [ "$rc" -eq 1 ] && [ "$(wc -l <err.txt)" -eq 1 ] &&
    grep -qx "tervane: standard output: No space left on device" err.txt ||
    fail "$1 to a full standard output: exit $rc: $(cat err.txt)"
  rc=0
  tv "$1" --help >/dev/full 2>err.txt || rc=$?
  [ "$rc" -eq 1 ] && grep -qx "tervane: write error" err.txt ||
    fail "$1 --help to a full standard output: exit $rc: $(cat err.txt)"
done
for command in encrypt decrypt; do
  expect 0 "" "$command" --help
  grep -q "^Usage: tervane $command" out.bin || fail "$command --help: $(cat out.bin)"
done
grep -q "once in 256" out.bin || fail "decrypt --help does not say a wrong key can pass"

finish
