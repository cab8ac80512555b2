#!/usr/bin/env bash
# Builds the engine fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, then runs each target for a bounded time,
# starting from a copy of its committed corpus (tests/fuzz/corpus/<target>). New inputs that
# libFuzzer finds stay in build-fuzz/corpus/; a crash leaves its input in build-fuzz/artifacts/
# and fails the script.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-60}"
shift || true
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=(wkb_reader feature_collections geometry_text fgb_features mivo_codec bounded_json tilejson
           field_expression)
fi
BUILD_DIR="${TERRAKIT_FUZZ_BUILD_DIR:-build-fuzz}"
command -v clang++ >/dev/null || { echo "clang++ is needed for libFuzzer" >&2; exit 1; }
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTERRAKIT_FUZZ=ON
fi
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${TARGETS[@]/#/fuzz_}"
mkdir -p "$BUILD_DIR/artifacts"
status=0
for t in "${TARGETS[@]}"; do
  corpus="$BUILD_DIR/corpus/$t"
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  echo "== fuzz_$t for ${SECONDS_PER_TARGET}s"
  # GDAL keeps its driver registry until exit; leak checks would only report that.
  if ! ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$BUILD_DIR/bin/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -max_len=8192 -timeout=20 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$BUILD_DIR/artifacts/${t}-" \
      "$corpus"; then
    status=1
  fi
done
exit $status
