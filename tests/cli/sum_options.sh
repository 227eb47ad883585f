# The *sum options of tervane md5|sha1|sha512, each run beside the
# coreutils tool on the same files: standard output, standard error (its
# program name aside) and exit status must be the same.
. "$(dirname "$0")/lib.sh"

bytes 1 1 >one
bytes 1000 2 >"with space"
bytes 17 3 >'back\slash'
bytes 5 5 >$'new\nline'
bytes $((300 * 1024 + 7)) 4 >large
files=(one "with space" 'back\slash' $'new\nline' large)

# both SUM ARGS...: runs "SUM ARGS" and "tervane ALGORITHM ARGS", standard
# input from stdin.txt, and compares what they write and how they end.
both() {
  local sum=$1 algorithm=${1%sum}
  shift
  local want=0 got=0
  "$sum" "$@" <stdin.txt >want.out 2>want.err || want=$?
  tv "$algorithm" "$@" <stdin.txt >got.out 2>got.err || got=$?
  sed -i "s/^$sum:/tervane:/" want.err
  [ "$got" -eq "$want" ] || fail "$algorithm $*: exit $got, $sum exits $want"
  cmp -s got.out want.out || fail "$algorithm $*: output differs from $sum's:
$(diff <(od -c got.out) <(od -c want.out) | head -n 8)"
  cmp -s got.err want.err || fail "$algorithm $*: messages differ from $sum's:
$(diff got.err want.err | head -n 8)"
}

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
    "$sum" 'back\slash' $'new\nline'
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

  # Checking lists.
  for list in plain.list tagged.list mixed.list junk.list missing.list nothing.list; do
    both "$sum" -c "$list"
  done
  # Every option on md5; the others share that code and differ in the
  # lines' tags and lengths, which the lists above cover.
  option_sets=(--quiet --strict)
  [ "$sum" = md5sum ] && option_sets=(--quiet --status --strict --warn -w --ignore-missing
    "--status --warn" "--warn --quiet" "--quiet --status" "--strict --quiet")
  for options in "${option_sets[@]}"; do
    # shellcheck disable=SC2086 # the options are words
    for list in mixed.list junk.list plain.list; do both "$sum" -c $options "$list"; done
  done
  both "$sum" -c --ignore-missing missing.list
  both "$sum" -c --ignore-missing --status missing.list
  both "$sum" -c plain.list tagged.list
  cp tagged.list stdin.txt
  both "$sum" -c
  both "$sum" --check --quiet -
done

# The wrong mode for an option: the *sum tools' words, but exit status 2,
# as for every wrong command line of tervane.
for option in --quiet --status --strict --warn --ignore-missing; do
  expect 2 "the $option option is meaningful only when verifying checksums" md5 "$option" one
done
expect 2 "the --tag option is meaningless when verifying checksums" sha1 -c --tag plain.list
expect 2 "the --zero option is not supported when verifying checksums" sha1 -c -z plain.list
expect 2 "no --tag or -z with it" sha512 --raw --tag one

finish
