#!/usr/bin/env bash
# Runs test programs the way a busy machine does: eight copies of one program side by side,
# each repeating its tests three times in a shuffled order. A verdict that depends on how fast
# a peer feeds, a client reads or a worker finishes shows up here. Not part of the test command.
#
#   bash scripts/stress-tests.sh [--pin CPUS] [--copies N] [--repeat N] [program ...]
#
# Programs are names or paths of build/bin/test_* (all of them when none is given); --pin runs
# every copy under `taskset -c CPUS` (e.g. 0,1 for a two-core machine). Logs of failed copies
# stay in build/stress-logs/. Exits non-zero when any copy failed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${TERRAKIT_BUILD_DIR:-build}"
pin="" copies=8 repeat=3
programs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --pin) pin="$2"; shift 2 ;;
    --copies) copies="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    *) programs+=("$1"); shift ;;
  esac
done
if [ ${#programs[@]} -eq 0 ]; then
  mapfile -t programs < <(find "$BUILD_DIR/bin" -maxdepth 1 -type f -name 'test_*' -perm -u+x | sort)
fi
export QT_QPA_PLATFORM=offscreen
export MIVOR_ALLOW_SOFTWARE="${MIVOR_ALLOW_SOFTWARE:-1}"
logs="$BUILD_DIR/stress-logs"
mkdir -p "$logs"
runner=()
[ -n "$pin" ] && runner=(taskset -c "$pin")
failed=0
for program in "${programs[@]}"; do
  [ -x "$program" ] || program="$BUILD_DIR/bin/$program"
  name=$(basename "$program")
  pids=()
  for i in $(seq 1 "$copies"); do
    # Each copy has a home and temporary folder of its own, as separate runs would.
    home=$(mktemp -d "/tmp/terrakit-stress-$name-$i-XXXXXX")
    ( rc=0
      HOME="$home" TMPDIR="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
        "${runner[@]}" "$program" --gtest_repeat="$repeat" --gtest_shuffle \
        > "$logs/$name.$i.log" 2>&1 || rc=$?
      rm -rf "$home"
      exit $rc ) &
    pids+=($!)
  done
  bad=0
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      rm -f "$logs/$name.$((i + 1)).log"
    else
      bad=$((bad + 1))
    fi
  done
  if [ "$bad" -eq 0 ]; then
    echo "PASS $name"
  else
    echo "FAIL $name ($bad of $copies copies; logs in $logs/$name.*.log)"
    grep -h "^\[  FAILED  \]" "$logs/$name".*.log | sort | uniq -c | head -20 || true
    failed=1
  fi
done
exit "$failed"
