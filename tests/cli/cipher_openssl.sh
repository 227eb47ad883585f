# SPDX-License-Identifier: Apache-2.0
# With 128-bit blocks the container is AES-CBC with standard padding: OpenSSL
# decrypts what tervane encrypt writes, given the key's first bytes and the
# vector from the file, and tervane decrypt opens what OpenSSL encrypts.
. "$(dirname "$0")/lib.sh"

printf 'thirty-two characters of key txt\n' >key32
key_hex=$(head -c 32 key32 | od -An -v -tx1 | tr -d ' \n')
lengths=(1 16 17 1000 $((2 * 1024 * 1024 + 9)))
for length in "${lengths[@]}"; do bytes "$length" "$length" >"plain$length"; done

for keybits in 128 192 256; do
  key=${key_hex:0:$((keybits / 4))}
  for length in "${lengths[@]}"; do
    expect 0 "" encrypt --block 128 --key-bits "$keybits" --key-file key32 "plain$length" sealed
    if [ "$keybits" -lt 256 ]; then
      grep -qF "only the first $((keybits / 8)) of the key's 32 bytes are used" err.txt ||
        fail "no warning that the key is cut: $(cat err.txt)"
    fi
    iv=$(head -c 16 sealed | od -An -v -tx1 | tr -d ' \n')
    tail -c +17 sealed >ciphertext
    if openssl enc -d "-aes-$keybits-cbc" -K "$key" -iv "$iv" -in ciphertext -out opened; then
      same "plain$length" opened "openssl decrypt of tervane aes-$keybits, $length bytes"
    else
      fail "openssl refuses the container of tervane aes-$keybits, $length bytes"
    fi

    iv=$(printf '%032x' "$length")
    { printf '%s' "$iv" | xxd -r -p
      openssl enc -e "-aes-$keybits-cbc" -K "$key" -iv "$iv" -in "plain$length"; } >sealed
    expect 0 "" decrypt --block 128 --key-bits "$keybits" --key-file key32 sealed opened
    same "plain$length" opened "tervane decrypt of openssl aes-$keybits, $length bytes"
  done
done

# A key shorter than the key size is refused, or with --pad-key filled up
# with NUL bytes: AES under the text and zero bytes.
printf 'short key\n' >short
rm -f sealed
expect 1 "the key is 9 bytes, --key-bits 128 takes 16" \
  encrypt --block 128 --key-bits 128 --key-file short plain17 sealed
[ -e sealed ] && fail "a refused key still wrote the output"
expect 0 "" encrypt --block 128 --key-bits 256 --pad-key --key-file short plain17 sealed
key=$(printf 'short key' | od -An -v -tx1 | tr -d ' \n')
key=$key$(printf '%0*d' $((64 - ${#key})) 0)
iv=$(head -c 16 sealed | od -An -v -tx1 | tr -d ' \n')
tail -c +17 sealed >ciphertext
openssl enc -d -aes-256-cbc -K "$key" -iv "$iv" -in ciphertext -out opened ||
  fail "openssl refuses the container under a NUL-padded key"
same plain17 opened "decrypt under a NUL-padded key"

finish
