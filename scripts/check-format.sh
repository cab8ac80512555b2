#!/usr/bin/env bash
# Fails on a source file that clang-format (.clang-format at the root) would change.
# Format a file with `clang-format -i <file>`, or only the lines a change touched with
# `git clang-format`.
set -euo pipefail
cd "$(dirname "$0")/.."

bad=$(find app engines launcher tests bench -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
        -not -path 'tests/fuzz/corpus/*' -print0 |
      xargs -0 -P "$(nproc)" -n 50 clang-format --dry-run 2>&1 | grep -oE '^[^:]+\.(cpp|h|c):' |
      sort -u | tr -d ':' || true)
if [ -n "$bad" ]; then
  echo "check-format: not formatted as .clang-format says (clang-format -i <file>):" >&2
  echo "$bad" | sed 's/^/  /' >&2
  exit 1
fi
