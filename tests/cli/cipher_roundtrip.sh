# SPDX-License-Identifier: Apache-2.0
# tervane encrypt then decrypt restores inputs of every length class for
# all nine block and key sizes; the container is the vector and the padded
# ciphertext, so its size is fixed by the input's.
. "$(dirname "$0")/lib.sh"

printf 'thirty-two characters of key txt\n' >key32
lengths=(0 1 15 16 17 31 32 33 $((3 * 1024 * 1024 + 5)))
for length in "${lengths[@]}"; do bytes "$length" "$length" >"plain$length"; done

for block in 128 192 256; do
  for keybits in 128 192 256; do
    sizes=(--block "$block" --key-bits "$keybits")
    b=$((block / 8))
    for length in "${lengths[@]}"; do
      expect 0 "" encrypt "${sizes[@]}" --key-file key32 "plain$length" sealed
      expected_size=$((b + (length / b + 1) * b))
      actual_size=$(wc -c <sealed)
      [ "$actual_size" -eq "$expected_size" ] ||
        fail "$block/$keybits, $length bytes: container of $actual_size bytes, expected $expected_size"
      expect 0 "" decrypt "${sizes[@]}" --key-file key32 sealed opened
      same "plain$length" opened "$block/$keybits round trip of $length bytes"
    done
  done
done

# Standard input and output; the key from the environment (taken as it is,
# where the key file's newline is removed).
key=$(head -c 32 key32)
TERVANE_KEY=$key tv encrypt --block 128 --key-bits 256 <plain17 >sealed ||
  fail "encrypt from standard input"
expect 0 "" decrypt --block 128 --key-bits 256 --key-file key32 - - <sealed
same plain17 out.bin "standard output of decrypt"
# The key from standard input, the data from a file.
expect 0 "" decrypt --block 128 --key-bits 256 --key-file - sealed <key32
same plain17 out.bin "decrypt with the key from standard input"

# In place: the output may be the input.
cp plain33 in-place
expect 0 "" encrypt --block 192 --key-bits 192 --key-file key32 in-place in-place
cmp -s plain33 in-place && fail "encrypt in place left the file as it was"
expect 0 "" decrypt --block 192 --key-bits 192 --key-file key32 in-place in-place
same plain33 in-place "encrypt and decrypt in place"

# Every encryption draws a fresh vector.
expect 0 "" encrypt --block 128 --key-bits 128 --key-file key32 plain33 first
expect 0 "" encrypt --block 128 --key-bits 128 --key-file key32 plain33 second
cmp -s first second && fail "two encryptions gave the same container"
[ "$(head -c 16 first | od -An -tx1)" = "$(head -c 16 second | od -An -tx1)" ] &&
  fail "two encryptions gave the same vector"

finish
