#!/usr/bin/env bash
# Builds the engine and the SQL corpus replay driver with AddressSanitizer in build-asan/ and
# replays the hostile-query corpus once. Helpers that crash on purpose print their reports;
# what counts is the driver's own exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-asan
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=address -fno-omit-frame-pointer" \
    -DCMAKE_C_FLAGS="-fsanitize=address -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address"
fi
cmake --build "$BUILD_DIR" --target mivo sql_corpus_replay sql_reply_replay
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" "$BUILD_DIR/bin/sql_corpus_replay" \
  tests/engines/mivo/sql/corpus/queries
"$BUILD_DIR/bin/sql_reply_replay" tests/engines/mivo/sql/corpus/blobs tests/engines/mivo/sql/corpus/queries
