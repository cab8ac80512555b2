#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Includes against the room order fail before anything is built.
bash scripts/check-includes.sh
bash scripts/check-sources.sh
# Every .cpp of the App beside a header of its own, but for a list that only shrinks.
bash scripts/check-own-headers.sh
# No call through the hub into a room ranked above the caller, but for a list that only shrinks.
python3 scripts/check-calls.py
# Sources as .clang-format writes them.
bash scripts/check-format.sh
bash scripts/build.sh
BUILD_DIR="${TERRAKIT_BUILD_DIR:-build}"
export QT_QPA_PLATFORM=offscreen
export MIVOR_ALLOW_SOFTWARE="${MIVOR_ALLOW_SOFTWARE:-1}"
cd "$BUILD_DIR"
# One entry per test program (each runs whole, shuffled); the slowest programs start first
# once ctest has timed a run. The screen tests (test_screens) are among them: they start their
# own X server (xvfb-run, from install-deps.sh) and draw on the xcb platform, whatever
# QT_QPA_PLATFORM says, and fail where no X server can start.
ctest --output-on-failure --parallel "$(nproc)" --timeout 1800
