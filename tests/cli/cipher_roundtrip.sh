# SPDX-License-Identifier: Apache-2.0
# tervane encrypt then decrypt restores inputs of every length class for
# all nine block and key sizes; the container is the vector and the padded
# ciphertext, so its size is fixed by the input's.
. "$(dirname "$0")/lib.sh"

printf 'thirty-two characters of key txt\n' >key32
# 196608 bytes is the piece the program reads and encrypts at a time.
lengths=(0 1 15 16 17 31 32 33 196607 196608 196609 $((3 * 1024 * 1024 + 5)))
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

# Containers that tervane 1.0.0 wrote before it read its input as a stream
# (one library call over the whole padded input), key32's 32 bytes as the
# key: the format is the same, so they decrypt.
old_plain='A container that tervane wrote before it read its input as a stream.'
old_128=ff4118af1adcb99dec0f0f5cbe0a28fa999d047bd33316abf39c2fb8a30cd828dd376746b8bdb27194d66a5e6b1f3a76a07bfb63c8e8c6e7a865421ab0d25a992e1a00f475f2c319b55db2c83f25a60037c6402831a03847870b314fad2cfb3e
old_192=a448b518606d5efcce2f84ef56ca047e27c70419aa9f823ec6ccf39ce027a1ece20bbc69c4bcddcd0f91ae3a0f4b82c927ecd4dbcc2ea250bb11687d70d9707e615e01d3e609f27baca331f1d5bb513baa870e808782ac5ce5c741d0720f255a
old_256=75dd7691685f232a86ae8594356295d55680c13a71a0144e55cf226f2988d253306828e882bb0fa1cc9fc93de53540a62f93f003199858b231807caccafa411b30eff5d4f8ef5832bc0ae45ff866cce6e1651673ae7e985a1d18b742d27786a2ac4e1be594421fe38ea3f79b43c2fbfd939c8d5094cc3e769cfa0d6ae6a8b5aa
for block in 128 192 256; do
  name=old_$block
  printf '%s' "${!name}" | xxd -r -p >old-container
  expect 0 "" decrypt --block "$block" --key-bits 256 --key-file key32 old-container
  [ "$(cat out.bin)" = "$old_plain" ] || fail "an older $block-bit container: $(cat out.bin)"
done

finish
