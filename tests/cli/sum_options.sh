# SPDX-License-Identifier: Apache-2.0
# The *sum options of tervane md5|sha1|sha512, each run beside the
# coreutils tool on the same files: standard output, standard error (its
# program name aside) and exit status must be the same.
. "$(dirname "$0")/lib.sh"

bytes 1 1 >one
bytes 1000 2 >"with space"
bytes 17 3 >'back\slash'
bytes 5 5 >$'new\nline'
bytes 6 6 >$'carriage\rreturn'
bytes 7 7 >$'all\\of\r\nthem'
bytes $((300 * 1024 + 7)) 4 >large
files=(one "with space" 'back\slash' $'new\nline' $'carriage\rreturn' $'all\\of\r\nthem' large)

# compare MODE SUM ARGS...: runs "SUM ARGS" and "tervane ALGORITHM ARGS",
# standard input from stdin.txt, and compares what they write and how they
# end. MODE run: as they are; usage: a wrong command line, which the *sum
# tools end with exit status 1 and tervane with 2; full: standard output
# is /dev/full.
compare() {
  local mode=$1 sum=$2 algorithm=${2%sum}
  shift 2
  local want_out=want.out got_out=got.out want=0 got=0
  [ "$mode" = full ] && want_out=/dev/full got_out=/dev/full
  : >want.out >got.out
  "$sum" "$@" <stdin.txt >"$want_out" 2>want.err || want=$?
  tv "$algorithm" "$@" <stdin.txt >"$got_out" 2>got.err || got=$?
  [ "$mode" = usage ] && [ "$want" -eq 1 ] && want=2
  [ "$got" -eq "$want" ] || fail "$algorithm $*: exit $got, $sum exits $want"
  cmp -s got.out want.out || fail "$algorithm $*: output differs from $sum's:
$(diff <(od -c got.out) <(od -c want.out) | head -n 8)"
  # Messages are text: compared in the shell, the program's name swapped.
  local want_err got_err
  want_err=$'\n'$(<want.err) got_err=$'\n'$(<got.err)
  want_err=${want_err//$'\n'$sum:/$'\n'tervane:}
  want_err=${want_err//"Try '$sum --help'"/"Try 'tervane $algorithm --help'"}
  [ "$got_err" = "$want_err" ] || fail "$algorithm $*: messages differ from $sum's:
$(diff got.err want.err | head -n 8)"
}
both() { compare run "$@"; }

for sum in md5sum sha1sum sha512sum; do
  cp one stdin.txt
  # Lists: plain, tagged, and one mixing good lines, a changed file, a
  # missing file, a line that is no digest line, a comment and a blank
  # line; lists of only missing files and of nothing usable.
  "$sum" "${files[@]}" >plain.list
  "$sum" --tag "${files[@]}" >tagged.list
  cp large changed && "$sum" changed >changed.list && printf 'x' >>changed
  {
    "$sum" one
    "$sum" --tag "with space"
    cat changed.list
    echo "$("$sum" one | cut -d' ' -f1)  missing"
    echo "not a digest line"
    echo "# a comment"
    echo
    "$sum" 'back\slash' $'new\nline' $'carriage\rreturn' $'all\\of\r\nthem'
    echo "$("$sum" one | cut -d' ' -f1)  a 'quoted' name"
  } >mixed.list
  { "$sum" one; echo "not a digest line"; } >junk.list
  echo "$("$sum" one | cut -d' ' -f1)  missing" >missing.list
  echo "nothing here" >nothing.list

  # Writing digests.
  both "$sum" "${files[@]}"
  both "$sum" --tag "${files[@]}"
  both "$sum" -z "${files[@]}"
  both "$sum" --tag -z "${files[@]}"
  both "$sum" --tag -
  both "$sum" one missing large
  both "$sum" -b "${files[@]}"
  both "$sum" -bz "${files[@]}"
  both "$sum" -t --binary --tag -
  both "$sum" --binary -t one
  both "$sum" --text one
  both "$sum" -t --tag one
  compare usage "$sum" --tag --text one

  # Checking lists.
  for list in plain.list tagged.list mixed.list junk.list missing.list nothing.list; do
    both "$sum" -c "$list"
  done
  both "$sum" -c plain.list tagged.list
  cp tagged.list stdin.txt
  both "$sum" -c
  both "$sum" --check --quiet -
  cp one stdin.txt
  # Every option on md5 only: the others share that code and differ in the
  # lines' tags and lengths, which the lists above cover.
  [ "$sum" = md5sum ] || continue
  for options in --quiet --status --strict --warn -w --ignore-missing \
    "--status --warn" "--warn --quiet" "--quiet --status" "--strict --quiet"; do
    # shellcheck disable=SC2086 # the options are words
    for list in mixed.list junk.list; do both "$sum" -c $options "$list"; done
  done
  both "$sum" -c --quiet plain.list
  both "$sum" -c --status plain.list
  both "$sum" -c --ignore-missing missing.list
  both "$sum" -c --ignore-missing --status missing.list

  # Short options combined, long ones shortened, and what getopt says when
  # they do not parse; options after the operands.
  for args in "-cw mixed.list" "-wc mixed.list" "-zt one" "-tbz one" "--che mixed.list" \
    "--check --qui --stric mixed.list" "--i -c missing.list" "--sta -c mixed.list" \
    "mixed.list --check --w" "--ta one" "--z one" "--bin one" "--te one" "-- -c" \
    "-c -- mixed.list" "-c . mixed.list" "-c missing.list ."; do
    # shellcheck disable=SC2086 # the arguments are words
    both "$sum" $args
  done
  for args in "--st -c mixed.list" "--t one" "--s one" "-cz mixed.list" "-zc one" \
    "-x one" "-cwx mixed.list" "--check=mixed.list" "--tag=1 one" "--bogus one" \
    "--foo=bar one" "-bc mixed.list" "-c --text mixed.list" "--quiet -b one" \
    "--strict --quiet one" "--status --warn one" "-w --ignore-missing one" \
    "-c --tag -z mixed.list" "--tag -c mixed.list"; do
    # shellcheck disable=SC2086 # the arguments are words
    compare usage "$sum" $args
  done

  # Standard output that cannot be written.
  for args in "one large" "-c mixed.list" "-c --quiet plain.list" "--tag one missing" \
    "--help"; do
    # shellcheck disable=SC2086 # the arguments are words
    compare full "$sum" $args
  done
done

# The wrong mode for an option: the *sum tools' words, but exit status 2,
# as for every wrong command line of tervane.
for option in --quiet --status --strict --warn --ignore-missing; do
  expect 2 "the $option option is meaningful only when verifying checksums" md5 "$option" one
done
expect 2 "the --tag option is meaningless when verifying checksums" sha1 -c --tag plain.list
expect 2 "the --zero option is not supported when verifying checksums" sha1 -c -z plain.list
expect 2 "no --tag or -z with it" sha512 --raw --tag one
expect 2 "the --raw option is meaningless when verifying checksums" md5 -c --raw plain.list
# --raw to standard output that cannot be written.
rc=0
tv sha1 --raw one >/dev/full 2>err.txt || rc=$?
[ "$rc" -eq 1 ] && [ "$(cat err.txt)" = "tervane: write error" ] ||
  fail "sha1 --raw to /dev/full: exit $rc: $(cat err.txt)"

finish
