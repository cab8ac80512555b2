#!/usr/bin/env bash
# Checks the include order of the App. The feature rooms form one order, from the models up to
# the workbench that assembles the map screen; a file includes only its own room, rooms below
# it and core/. A room's work on the map hub lives in app/screen/<room>/ and ranks above map/,
# while the room itself (app/features/<room>/) ranks below it. core/ includes no room and no
# main/; no room
# includes main/. Relative ("../") includes are refused everywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

ORDER=(
  # Models, drawing and dialogs that know nothing of the map hub.
  viewport layers render labels raster basemaps terrain open geometry_ops topology attributes
  editing export
  layout legal account ai_chat
  # The assistant's tools, which reach the map only through core/'s map bridge.
  agent_tools
  # The map hub: its state, camera, layer list and the interface of each of its parts.
  map
  # The rooms' work on the hub, and the rooms that only work on it.
  screen/terrain screen/open screen/geometry_ops screen/attributes screen/editing
  screen/topology screen/layers screen/export layer_dialogs map_ops settings status toolbars
  screen/basemaps layer_panel
  # The map screen's assembly.
  workbench
)

# Every spelling of an include line: quotes or angle brackets, blanks before and after the '#'.
DIRECTIVE='[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]'

declare -A RANK
for i in "${!ORDER[@]}"; do RANK[${ORDER[$i]}]=$i; done

# The tier of a path under app/: "room" for app/features/<room>/, "screen/<room>" for
# app/screen/<room>/.
tier_of() {
  local rest
  case "$1" in
    app/screen/*) rest=${1#app/screen/}; echo "screen/${rest%%/*}" ;;
    *) rest=${1#app/features/}; echo "${rest%%/*}" ;;
  esac
}

status=0
for dir in app/features/*/ app/screen/*/; do
  [ -d "$dir" ] || continue
  t=$(tier_of "${dir%/}/x")
  if [ -z "${RANK[$t]+x}" ]; then
    echo "check-includes: ${dir%/} has no place in the room order (scripts/check-includes.sh)" >&2
    status=1
  fi
done

bad=$(mktemp)
trap 'rm -f "$bad"' EXIT
while IFS=: read -r file line target; do
  case "$file" in
    app/core/*)
      echo "  $file:$line includes $target (core includes no room)" >> "$bad" ;;
    app/features/* | app/screen/*)
      if [[ $target == main/* ]]; then
        echo "  $file:$line includes $target (rooms never include main/)" >> "$bad"
        continue
      fi
      from=$(tier_of "$file")
      to=$(tier_of "app/$target")
      [ "$from" = "$to" ] && continue
      if [ -n "${RANK[$to]+x}" ] && [ -n "${RANK[$from]+x}" ] && [ "${RANK[$to]}" -gt "${RANK[$from]}" ]; then
        echo "  $file:$line includes $target ($from ranks below $to)" >> "$bad"
      fi ;;
  esac
done < <(grep -rnoE "^$DIRECTIVE(features|screen|main)/[^\">]+" app --include='*.h' --include='*.cpp' |
         sed -E "s|^([^:]+):([0-9]+):$DIRECTIVE|\\1:\\2:|")

if [ -s "$bad" ]; then
  echo "check-includes: includes against the room order (${ORDER[*]}):" >&2
  cat "$bad" >&2
  status=1
fi

relative=$(grep -rnE "^$DIRECTIVE([^\">]*/)?\\.\\./" app engines launcher tests bench \
             --include='*.h' --include='*.cpp' --include='*.c' || true)
if [ -n "$relative" ]; then
  echo "check-includes: relative includes (name the file from its root instead):" >&2
  echo "$relative" | sed 's/^/  /' >&2
  status=1
fi
exit "$status"
