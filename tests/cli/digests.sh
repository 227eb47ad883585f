# SPDX-License-Identifier: Apache-2.0
# tervane md5|sha1|sha512 against the coreutils *sum tools: the lines it
# prints are byte for byte theirs, so they check with '*sum -c'; its -c
# accepts their lists; --raw gives the digest bytes.
. "$(dirname "$0")/lib.sh"

bytes 1 1 >one
bytes 55 2 >fifty-five
bytes 64 3 >block
bytes 1000 4 >"with space"
bytes 17 5 >'back\slash'
bytes $((5 * 1024 * 1024 + 3)) 6 >large
files=(one fifty-five block "with space" 'back\slash' large)

for algorithm in md5 sha1 sha512; do
  sum=${algorithm}sum
  expect 0 "" "$algorithm" "${files[@]}"
  cp out.bin printed.txt
  "$sum" "${files[@]}" >expected.txt
  same printed.txt expected.txt "$algorithm lines"
  "$sum" --strict -c printed.txt >/dev/null || fail "$sum -c rejects the lines of tervane $algorithm"

  # Standard input, implicit and as '-'.
  expect 0 "" "$algorithm" <large
  "$sum" <large >expected.txt
  same out.bin expected.txt "$algorithm of standard input"
  expect 0 "" "$algorithm" - <one
  "$sum" - <one >expected.txt
  same out.bin expected.txt "$algorithm of -"

  # Raw digests of two files, one after the other.
  expect 0 "" "$algorithm" --raw block large
  expected=$("$sum" block large | cut -d' ' -f1 | tr -d '\n')
  [ "$(hex out.bin)" = "$expected" ] || fail "$algorithm --raw gives $(hex out.bin)"

  # Checking a list written by the *sum tool.
  "$sum" "${files[@]}" >list.txt
  expect 0 "" "$algorithm" -c list.txt
  [ "$(grep -c ': OK$' out.bin)" -eq ${#files[@]} ] || fail "$algorithm -c: $(cat out.bin)"
  expect 0 "" "$algorithm" -c - <list.txt

  # A changed file, a missing file and a line that is no digest line.
  cp block changed
  "$sum" changed >list.txt
  printf 'x' >>changed
  expect 1 "1 computed checksum did NOT match" "$algorithm" -c list.txt
  grep -qx 'changed: FAILED' out.bin || fail "$algorithm -c does not report the changed file"
  "$sum" one >list.txt
  echo "$(cut -d' ' -f1 list.txt)  missing" >>list.txt
  expect 1 "missing" "$algorithm" -c list.txt
  grep -qx 'one: OK' out.bin || fail "$algorithm -c skips the good line after a missing file"
  grep -qx 'missing: FAILED open or read' out.bin || fail "$algorithm -c: $(cat out.bin)"
  # A line that is no digest line is counted, and fails only with --strict.
  { "$sum" one; echo "not a digest line"; } >list.txt
  expect 0 "WARNING: 1 line is improperly formatted" "$algorithm" -c list.txt
  grep -qx 'one: OK' out.bin || fail "$algorithm -c: $(cat out.bin)"
  expect 1 "WARNING: 1 line is improperly formatted" "$algorithm" -c --strict list.txt
  echo "$("$sum" one | cut -d' ' -f1 | tr 'a-f' 'A-F')  one" >list.txt
  expect 0 "" "$algorithm" -c list.txt
done

# A digest of one algorithm's length is not a line of another's.
md5sum one >list.txt
expect 1 "no properly formatted" sha1 -c list.txt

finish
