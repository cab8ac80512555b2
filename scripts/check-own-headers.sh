#!/usr/bin/env bash
# Every .cpp under app/ has a header of its own beside it (same base name, .h), so each body can
# be reached from a declaration a reader or a tool can find. Files written before this rule are
# listed in scripts/without-own-header.txt; the list only shrinks: a file that gains its header,
# moves or goes must leave it, and a new .cpp comes with its header instead of a line there.
# Programs with their own main() (build steps) stay on the list.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

LIST=scripts/without-own-header.txt
listed=$(mktemp)
found=$(mktemp)
trap 'rm -f "$listed" "$found"' EXIT

sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$LIST" | grep -v '^$' | sort > "$listed" || true
total=0
while IFS= read -r file; do
  total=$((total + 1))
  [ -f "${file%.cpp}.h" ] || echo "$file" >> "$found"
done < <(find app -type f -name '*.cpp' | sort)
touch "$found"

status=0
new=$(comm -13 "$listed" "$found")
if [ -n "$new" ]; then
  echo "check-own-headers: .cpp files without a header of their own (add <name>.h beside each):" >&2
  echo "$new" | sed 's/^/  /' >&2
  status=1
fi
stale=$(comm -23 "$listed" "$found")
if [ -n "$stale" ]; then
  echo "check-own-headers: listed in $LIST but now with a header or gone (remove the lines):" >&2
  echo "$stale" | sed 's/^/  /' >&2
  status=1
fi
echo "check-own-headers: $(wc -l < "$found") of $total .cpp files under app/ have no header of their own"
exit "$status"
