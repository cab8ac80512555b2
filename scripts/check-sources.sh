#!/usr/bin/env bash
# Sources are listed in the CMake files, never globbed. This check fails on a source file that
# no CMake file of its part of the tree (app/, tests/, ...) names by its path from a folder
# above it, so a new
# file cannot be left unbuilt. Headers of tests and benchmarks need no listing.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
while IFS= read -r file; do
  dir=$(dirname "$file")
  top=${file%%/*}
  listed=no
  while [ "$dir" != . ]; do
    rel=${file#"$dir"/}
    if grep -rqwF --include=CMakeLists.txt --include='*.cmake' -- "$rel" "$top"; then
      listed=yes
      break
    fi
    dir=$(dirname "$dir")
  done
  if [ "$listed" = no ]; then
    echo "check-sources: $file is in no CMake source list (run scripts/update-source-lists.py)" >&2
    status=1
  fi
done < <({ find app engines launcher -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \)
           find tests bench -type f \( -name '*.cpp' -o -name '*.c' \) -not -path 'tests/fuzz/corpus/*'
         } | sort)
exit "$status"
