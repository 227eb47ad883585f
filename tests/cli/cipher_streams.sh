# SPDX-License-Identifier: Apache-2.0
# tervane encrypt|decrypt as a stream: inputs past 4 GiB through pipes, in a
# few MiB of memory; a progress line when asked for; and SIGINT, SIGTERM or
# SIGHUP in the middle of a file, which must take the temporary file (it may
# hold plaintext) along and leave OUT as it was. TERVANE_LONG_TESTS=1 adds
# a 5 GiB sparse file through files, and OpenSSL opening its container.
. "$(dirname "$0")/lib.sh"

export TERVANE_KEY='sixteen byte key'
sizes=(--block 128 --key-bits 128)

# Through pipes, encrypted and decrypted at once and compared with the
# input as it streams by, the encrypting program's memory sampled: 256 MiB
# here, 4 GiB + 1 byte with TERVANE_LONG_TESTS=1.
total=$((256 * 1024 * 1024 + 1))
[ "${TERVANE_LONG_TESTS:-0}" = 1 ] && total=4294967297
mkfifo sealed-pipe
"${TERVANE[@]}" decrypt "${sizes[@]}" <sealed-pipe | cmp - <(head -c "$total" /dev/zero) \
  >cmp.txt 2>&1 &
checker=$!
head -c "$total" /dev/zero | "${TERVANE[@]}" encrypt "${sizes[@]}" >sealed-pipe 2>err.txt &
encrypter=$!
peak=$(watch_peak "$encrypter")
wait "$encrypter" || fail "encrypt of $total bytes through a pipe: $(cat err.txt)"
wait "$checker" || fail "decrypt of $total bytes through a pipe: $(cat cmp.txt)"
[ "$peak" -gt 0 ] && [ "$peak" -le 32768 ] || fail "encrypt of $total bytes: peak $peak KiB"

# --progress on a file whose size is known: bytes, share, rate, time left,
# redrawn in place; nothing without it (standard error is no terminal here).
bytes 200000 1 >original
slow() { for i in 1 2 3 4 5; do head -c 40000 original | tail -c 40000; sleep 0.4; done; }
mkfifo slow-in
(slow >slow-in) &
expect 0 "" --progress encrypt "${sizes[@]}" slow-in sealed
wait
grep -qE $'\rslow-in: [0-9.]+ (B|KiB), [0-9.]+ (B|KiB)/s' err.txt ||
  fail "no progress line: $(od -c err.txt | head)"
(slow >slow-in) &
expect 0 "" encrypt "${sizes[@]}" slow-in sealed
wait
[ -s err.txt ] && fail "a progress line without a terminal: $(cat err.txt)"
truncate -s 1500000000 sparse
expect 0 "" md5 --progress sparse
if grep -q $'\r' err.txt; then
  grep -qE $'\rsparse: [0-9.]+ (MiB|GiB) of 1.4 GiB \\([0-9]+%\\), [0-9.]+ (MiB|GiB)/s, [0-9:]+ left' \
    err.txt || fail "progress of a file of known size: $(tr '\r' '\n' <err.txt | head -3)"
else
  echo "note: md5 of 1.5 GB took under a second: no progress line to check"
fi

# A signal in the middle of encrypt or decrypt: the program ends as the
# signal ends it (exit 128 + its number), its temporary file is gone and
# OUT holds what it held.
"${TERVANE[@]}" encrypt "${sizes[@]}" original sealed-original
for signal in INT TERM HUP; do
  for command in encrypt decrypt; do
    printf 'OUT as it was' >out-file
    input=original
    [ "$command" = decrypt ] && input=sealed-original
    rm -f slow-in && mkfifo slow-in
    # The writer holds the FIFO open: the program waits mid-stream.
    { head -c 100000 "$input"; sleep 30; } >slow-in &
    writer=$!
    # A background job of a script starts with SIGINT ignored: given back
    # its default, as a program started from a terminal has it.
    env --default-signal=INT "${TERVANE[@]}" "$command" "${sizes[@]}" slow-in out-file \
      2>err.txt &
    program=$!
    for _ in $(seq 50); do
      compgen -G '.out-file.tervane-*' >/dev/null && break
      sleep 0.1
    done
    compgen -G '.out-file.tervane-*' >/dev/null || fail "$command: no temporary file appeared"
    sleep 0.3
    kill -s "$signal" "$program"
    rc=0
    wait "$program" || rc=$?
    kill "$writer" 2>/dev/null
    wait "$writer" 2>/dev/null
    expected_rc=$((128 + $(kill -l "$signal")))
    [ "$rc" -eq "$expected_rc" ] || fail "$command, SIG$signal: exit $rc, expected $expected_rc"
    [ "$(cat out-file)" = "OUT as it was" ] || fail "$command, SIG$signal: OUT changed"
    left=$(compgen -G '.out-file.tervane-*')
    [ -z "$left" ] || fail "$command, SIG$signal: left $left behind"
  done
done
# A signal the caller ignores stays ignored.
printf 'OUT as it was' >out-file
rm -f slow-in && mkfifo slow-in
{ head -c 100000 original; sleep 1; head -c 100000 original; } >slow-in &
(trap '' HUP && exec "${TERVANE[@]}" encrypt "${sizes[@]}" slow-in out-file) 2>err.txt &
program=$!
sleep 0.5
kill -s HUP "$program"
wait "$program" || fail "an ignored SIGHUP ended encrypt: $(cat err.txt)"
wait

if [ "${TERVANE_LONG_TESTS:-0}" = 1 ]; then
  # 5 GiB as files: the digest, a round trip, and OpenSSL opening the
  # AES container.
  truncate -s 5368709120 five-gib
  expect 0 "" sha512 five-gib
  sha512sum five-gib >expected.txt
  same out.bin expected.txt "sha512 of 5 GiB"
  expect 0 "" encrypt --block 128 --key-bits 256 --key-file <(printf '%s' 'thirty-two bytes of key material') five-gib five-gib.tvn
  expect 0 "" decrypt --block 128 --key-bits 256 --key-file <(printf '%s' 'thirty-two bytes of key material') five-gib.tvn five-gib.out
  cmp five-gib five-gib.out || fail "round trip of 5 GiB"
  rm -f five-gib.out
  tail -c +17 five-gib.tvn | openssl enc -d -aes-256-cbc \
    -K "$(printf '%s' 'thirty-two bytes of key material' | od -An -v -tx1 | tr -d ' \n')" \
    -iv "$(head -c 16 five-gib.tvn | od -An -v -tx1 | tr -d ' \n')" | cmp - five-gib ||
    fail "openssl enc -d of the 5 GiB container"
  rm -f five-gib.tvn
else
  echo "note: TERVANE_LONG_TESTS=1 adds the 5 GiB cases"
fi

finish
