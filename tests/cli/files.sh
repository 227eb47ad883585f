# SPDX-License-Identifier: Apache-2.0
# What tervane encrypt|decrypt does to the files it is given: OUT is
# replaced whole or left exactly as it was, whatever fails (a file-size
# limit, a full disk, a device that takes no bytes); special files are
# written in place and never removed; an input that shrinks while it is
# read, or a FIFO whose writer starts late, gets a clear result.
# Needs TERVANE_TEST_SHRINK_LIB: the preload library that truncates a file
# under the program (posix/shrink_input.c).
. "$(dirname "$0")/lib.sh"

export TERVANE_KEY='sixteen byte key'
sizes=(--block 128 --key-bits 128)
bytes 200000 1 >original

# listing: the folder's names with type and mode, to show nothing was
# added, removed or changed there.
listing() { find . -maxdepth 1 ! -name err.txt ! -name out.bin -printf '%y %m %s %p\n' | sort; }

# unchanged FILE COPY WHAT: FILE still holds COPY's bytes and mode.
unchanged() {
  same "$1" "$2" "$3"
  [ "$(stat -c %a "$1")" = "$(stat -c %a "$2")" ] || fail "$3: mode of $1 changed"
}

# IN == OUT round trips; OUT keeps its mode; a new OUT gets the umask's.
cp original same-file && chmod 640 same-file
expect 0 "" encrypt "${sizes[@]}" same-file same-file
[ "$(wc -c <same-file)" -eq $((16 + 200000 + 16 - 200000 % 16)) ] || fail "IN == OUT: size"
[ "$(stat -c %a same-file)" = 640 ] || fail "IN == OUT: mode now $(stat -c %a same-file)"
expect 0 "" decrypt "${sizes[@]}" same-file same-file
same original same-file "IN == OUT round trip"
# The temporary file's name stays within the limit for the longest names.
long=$(printf 'n%.0s' $(seq 250))
cp original "$long"
expect 0 "" encrypt "${sizes[@]}" "$long" "$long"
expect 0 "" decrypt "${sizes[@]}" "$long" "$long"
same original "$long" "IN == OUT with a 250-byte name"
rm "$long"
(umask 027 && tv encrypt "${sizes[@]}" original new-file) || fail "encrypt to a new file"
[ "$(stat -c %a new-file)" = 640 ] || fail "new file under umask 027: mode $(stat -c %a new-file)"
rm new-file

# A file-size limit, with SIGXFSZ at its default disposition (and as the
# caller may have set it, ignored): the write fails, OUT is untouched,
# no temporary file is left behind.
for disposition in - ''; do
  cp original limited && chmod 604 limited && cp -p limited limited.copy
  before=$(listing)
  rc=0
  (ulimit -f 100 && trap "$disposition" XFSZ && exec "${TERVANE[@]}" encrypt "${sizes[@]}" \
    limited limited) 2>err.txt || rc=$?
  [ "$rc" -eq 1 ] || fail "file-size limit (trap '$disposition'): exit $rc: $(cat err.txt)"
  grep -qF "File too large" err.txt || fail "file-size limit: $(cat err.txt)"
  unchanged limited limited.copy "file-size limit, IN == OUT"
  [ "$(listing)" = "$before" ] || fail "file-size limit left the folder changed: $(listing)"
  rm limited limited.copy
done

# Devices as OUT, reached through symbolic links so that a program that
# removed its OUT could harm only the links: /dev/full is an error, and
# both are written in place, the links and devices still there.
ln -s /dev/full full-device && ln -s /dev/null null-device
expect 1 "full-device: No space left on device" encrypt "${sizes[@]}" original full-device
expect 0 "" encrypt "${sizes[@]}" original null-device
for device in full-device null-device; do
  [ -L "$device" ] && [ -c "$device" ] || fail "$device is no longer a link to a device"
done
# A device as IN reads as a stream.
expect 1 "null-device: empty, not an encrypted file" decrypt "${sizes[@]}" null-device out

# A FIFO as OUT is written in place, and stays a FIFO.
mkfifo out-fifo
cat out-fifo >from-fifo &
reader=$!
expect 0 "" encrypt "${sizes[@]}" original out-fifo
wait "$reader"
[ -p out-fifo ] || fail "the FIFO given as OUT is no longer a FIFO"
expect 0 "" decrypt "${sizes[@]}" from-fifo opened
same original opened "encrypt into a FIFO"

# A FIFO as IN, its writer starting late: opened once and read to its end.
mkfifo in-fifo
(sleep 0.5 && cat original >in-fifo) &
rc=0
timeout 20 "${TERVANE[@]}" encrypt "${sizes[@]}" in-fifo sealed 2>err.txt || rc=$?
[ "$rc" -eq 0 ] || fail "encrypt of a FIFO with a late writer: exit $rc: $(cat err.txt)"
expect 0 "" decrypt "${sizes[@]}" sealed opened
same original opened "encrypt of a FIFO"
# A writer that writes and closes at once: opening the FIFO a second time
# would wait for a writer that never comes again.
printf 'late and short' >short
for run in 1 2 3; do
  (sleep 0.5 && printf 'late and short' >in-fifo) &
  timeout 20 "${TERVANE[@]}" sha1 in-fifo >out.bin 2>err.txt ||
    fail "sha1 of a FIFO with a late writer, run $run: $(cat err.txt)"
  [ "$(cut -d' ' -f1 out.bin)" = "$(sha1sum <short | cut -d' ' -f1)" ] ||
    fail "sha1 of a FIFO, run $run: $(cat out.bin)"
  wait
done

# Through a symbolic link the file it names is replaced; the link stays.
cp original target && ln -s target link
expect 0 "" encrypt "${sizes[@]}" original link
[ -L link ] || fail "OUT given as a symbolic link is no longer one"
expect 0 "" decrypt "${sizes[@]}" target opened
same original opened "encrypt through a symbolic link"

# An input cut short while the program reads or maps it: a clear error
# (never SIGBUS), and OUT untouched.
for command in encrypt decrypt md5 sha512; do
  case $command in
    encrypt) cp original shrinking ;;
    decrypt) cp same-file shrinking ;;
    *) cp original shrinking ;;
  esac
  printf 'kept' >kept
  options=("${sizes[@]}" shrinking kept)
  [ "$command" = md5 ] || [ "$command" = sha512 ] && options=(shrinking)
  rc=0
  LD_PRELOAD=$TERVANE_TEST_SHRINK_LIB TERVANE_TEST_SHRINK=shrinking \
    "${TERVANE[@]}" "$command" "${options[@]}" >out.bin 2>err.txt || rc=$?
  [ "$rc" -eq 1 ] || fail "$command of a shrinking input: exit $rc: $(cat err.txt)"
  grep -qxF "tervane: shrinking: the file changed size while it was being read" err.txt ||
    fail "$command of a shrinking input: $(cat err.txt)"
  [ "$(wc -c <shrinking)" -lt 200000 ] || fail "$command: the fixture did not shrink the input"
  [ "$(cat kept)" = kept ] || fail "$command of a shrinking input changed OUT"
done

# A full disk: a small file system that holds IN but not a second copy.
if unshare -rm true 2>/dev/null; then
  mkdir small
  rc=0
  unshare -rm bash -c '
    mount -t tmpfs -o size=256k tmpfs small && head -c 150000 original >small/data &&
    cp small/data data.copy && cd small && rc=0 &&
    { "$@" encrypt --block 128 --key-bits 128 data data 2>../err.txt || rc=$?; } &&
    ls -A >../left.txt && cmp -s data ../data.copy && exit "$rc"; exit 99' \
    full-disk "${TERVANE[@]}" || rc=$?
  [ "$rc" -eq 1 ] || fail "full disk: exit $rc (99: IN changed): $(cat err.txt)"
  grep -qF "No space left on device" err.txt || fail "full disk: $(cat err.txt)"
  [ "$(cat left.txt)" = data ] || fail "full disk left: $(cat left.txt)"
else
  echo "SKIP: full disk (no user namespace to mount a small file system in)"
fi

finish
