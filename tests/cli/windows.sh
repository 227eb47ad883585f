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
: >empty
expect 1 "empty: empty input: sha512 digests 1 byte to 4 GiB - 1" sha512 empty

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

finish
