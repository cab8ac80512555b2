#!/usr/bin/env bash
# Builds the SQL reply formatter's libFuzzer target with clang++ (address and undefined-behaviour
# sanitizers) into build-fuzz/ and runs it from the committed corpus for the given seconds
# (default 60). New inputs stay in build-fuzz/corpus; copy the interesting ones (small files) into
# tests/engines/mivo/sql/corpus/blobs so that ctest replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-60}"
OUT=build-fuzz
mkdir -p "$OUT/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
  -Iengines/mivo/src tests/engines/mivo/sql/fuzz/sql_reply_fuzz.cpp engines/mivo/src/sql_reply.cpp \
  -o "$OUT/sql_reply_fuzz"
"$OUT/sql_reply_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 "$OUT/corpus" \
  tests/engines/mivo/sql/corpus/blobs tests/engines/mivo/sql/corpus/queries
