#!/usr/bin/env bash
# Checks the include order of the App. The feature rooms form one order, from the layer model
# up to the map hub; a room includes only itself, rooms below it and core/. core/ includes no
# room and no main/; no room includes main/. Relative ("../") includes are refused everywhere.
# Includes against the order that are still being taken apart are listed, one "file -> room"
# a line, in scripts/include-order-exceptions.txt: a new one fails, and so does a listed one
# that is gone (take it off the list), so the list only shrinks.
set -euo pipefail
cd "$(dirname "$0")/.."

ORDER=(layers render labels geometry_ops basemaps raster attributes editing open status legal
       account settings layout map_ops ai_chat panels map)
EXCEPTIONS=scripts/include-order-exceptions.txt

declare -A RANK
for i in "${!ORDER[@]}"; do RANK[${ORDER[$i]}]=$i; done

found=$(mktemp)
trap 'rm -f "$found"' EXIT
status=0

# Rooms: every folder of app/features must have its place in the order.
for dir in app/features/*/; do
  room=$(basename "$dir")
  if [ -z "${RANK[$room]+x}" ]; then
    echo "check-includes: app/features/$room has no place in the room order (scripts/check-includes.sh)" >&2
    status=1
  fi
done

while IFS=: read -r file _ target; do
  case "$file" in
    app/core/*)
      echo "$file -> $target" >> "$found" ;;
    app/features/*)
      room=${file#app/features/}; room=${room%%/*}
      if [ "$target" = main ]; then
        echo "$file -> main" >> "$found"
      elif [ -n "${RANK[$target]+x}" ] && [ -n "${RANK[$room]+x}" ] &&
           [ "${RANK[$target]}" -gt "${RANK[$room]}" ]; then
        echo "$file -> $target" >> "$found"
      fi ;;
  esac
done < <(grep -rnoE '^#include "(features/[a-z_0-9]+|main)/' app --include='*.h' --include='*.cpp' |
         sed -E 's|^([^:]+):([0-9]+):#include "(features/)?([a-z_0-9]+)/?.*|\1:\2:\4|')

sort -u -o "$found" "$found"
known=$(mktemp)
trap 'rm -f "$found" "$known"' EXIT
grep -vE '^\s*(#|$)' "$EXCEPTIONS" | sort -u > "$known" || true

new=$(comm -23 "$found" "$known")
gone=$(comm -13 "$found" "$known")
if [ -n "$new" ]; then
  echo "check-includes: includes against the room order (${ORDER[*]}):" >&2
  echo "$new" | sed 's/^/  /' >&2
  status=1
fi
if [ -n "$gone" ]; then
  echo "check-includes: no longer included, take these lines off $EXCEPTIONS:" >&2
  echo "$gone" | sed 's/^/  /' >&2
  status=1
fi

relative=$(grep -rnE '^#include "\.\./' app engines launcher tests bench \
             --include='*.h' --include='*.cpp' --include='*.c' || true)
if [ -n "$relative" ]; then
  echo "check-includes: relative includes (name the file from its root instead):" >&2
  echo "$relative" | sed 's/^/  /' >&2
  status=1
fi
exit "$status"
