#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Puts the licence's SPDX line at the head of every tracked source file
# that lacks one (after a #! line, in the file's own comment syntax), so it
# can be run again after any merge: files that have the line are left alone.
#   scripts/spdx-headers.sh          add the line where it is missing
#   scripts/spdx-headers.sh --check  list the files without it; exit 1 if any
# (77 outside a git checkout, which the test of the same name takes as a skip)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tag="SPDX-License-Identifier: Apache-2.0"
check=no
[ "${1:-}" = --check ] && check=yes
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "spdx-headers: not a git checkout: the tracked files are not known" >&2
  exit 77
fi

# The comment that carries the tag in FILE, by its kind; nothing for a file
# that is not source.
comment_for() {
  local file=$1
  case "$file" in
    tests/vectors/* | tests/fuzz/corpus/* | tests/data/*.txt) return ;;
    *.c | include/*.h)
      printf '/* %s */' "$tag" ;;
    *.cpp | *.h | *.rc.in) printf '// %s' "$tag" ;;
    *.def) printf '; %s' "$tag" ;;
    *.cmake | */CMakeLists.txt | CMakeLists.txt | *.cmake.in | *.pc.in | *.sh | *.py | \
      scripts/wine-run | .ci/run | cmake/debian/postinst | cmake/debian/postrm)
      printf '# %s' "$tag" ;;
  esac
}

missing=0
while IFS= read -r -d '' file; do
  line=$(comment_for "$file")
  [ -n "$line" ] || continue
  # Already tagged within its first lines: leave it.
  head -n 5 "$file" | grep -qF "$tag" && continue
  if [ "$check" = yes ]; then
    echo "$file"
    missing=$((missing + 1))
    continue
  fi
  tmp=$(mktemp "$file.spdx.XXXXXX")
  if head -n 1 "$file" | grep -q '^#!'; then
    { head -n 1 "$file"; printf '%s\n' "$line"; tail -n +2 "$file"; } >"$tmp"
  else
    { printf '%s\n' "$line"; cat "$file"; } >"$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv "$tmp" "$file"
done < <(git ls-files -z)

if [ "$check" = yes ] && [ "$missing" -gt 0 ]; then
  echo "spdx-headers: $missing file(s) without the line above" >&2
  exit 1
fi
