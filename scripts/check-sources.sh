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

# Long work in the App runs on its own pools (workPool() and the like), never on Qt's global
# pool: Qt's image and painting code waits on that pool from the window's thread. A
# QtConcurrent::run whose first argument is not a pool, or a continuation sent to the global
# pool, fails here.
bare=$(grep -rnE --include='*.cpp' --include='*.h' \
         -e 'QtConcurrent::(run|mapped|mappedReduced|filtered|map|blockingMap)\($' \
         -e 'QtConcurrent::(run|mapped|mappedReduced|filtered|map|blockingMap)\([^&)]' \
         -e 'Launch::Async' app |
       grep -vE 'QtConcurrent::[a-zA-Z]+\((&?[a-zA-Z_]*[pP]ool\(\)|&_[a-zA-Z]+)[,)]' || true)
multi=$(grep -rnE -A1 --include='*.cpp' --include='*.h' 'QtConcurrent::[a-zA-Z]+\($' app |
        grep -E '^app/.*-[0-9]+-' | grep -vE '^[^ ]*-[0-9]+-[[:space:]]*(&?[a-zA-Z_]*[pP]ool\(\)|&_[a-zA-Z]+),' || true)
bare=$(printf '%s\n' "$bare" | grep -vE 'QtConcurrent::[a-zA-Z]+\($' || true)
if [ -n "$bare$multi" ]; then
  echo "check-sources: work sent to Qt's global pool (pass &workPool() or a pool of its own):" >&2
  printf '%s\n' "$bare" "$multi" | sed '/^$/d; s/^/  /' >&2
  status=1
fi
exit "$status"
