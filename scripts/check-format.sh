#!/usr/bin/env bash
# Fails when a tracked C/C++ source differs from what clang-format (the repo's .clang-format)
# makes of it. Format a file with `clang-format -i FILE`, or only changed lines with
# `git clang-format`.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.h' '*.cpp' '*.c' | xargs -0 -r -n 50 -P "$(nproc)" clang-format --dry-run --Werror
