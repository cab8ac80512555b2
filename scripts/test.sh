#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${TERRAKIT_BUILD_DIR:-build}"
export QT_QPA_PLATFORM=offscreen
export MIVOR_ALLOW_SOFTWARE="${MIVOR_ALLOW_SOFTWARE:-1}"
cd "$BUILD_DIR"
# Each test program must also pass run whole as one process, twice over in shuffled order:
# tests that leave state behind for the next one (or for their own second run) fail here even
# when each passes alone under ctest.
status=0
pids=()
for t in bin/test_*; do
  [ -x "$t" ] || continue
  log="Testing/whole_$(basename "$t").log"
  mkdir -p Testing
  ( timeout 900 "$t" --gtest_shuffle --gtest_repeat=2 > "$log" 2>&1 || { echo "FAILED (whole, shuffled, twice): $t" >&2; tail -40 "$log" >&2; exit 1; } ) &
  pids+=($!)
  if [ ${#pids[@]} -ge "$(nproc)" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
[ "$status" -eq 0 ] || exit 1
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
