#!/usr/bin/env bash
# Installs what is missing, builds and starts the workbench. Arguments are data-set paths.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${TERRAKIT_BUILD_DIR:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "terrakit: 没有可用的显示器 (DISPLAY 未设置)；请在桌面会话中运行，或用 xvfb-run -a scripts/run.sh [数据文件...]。" >&2
  exit 2
fi
exec "$BUILD_DIR/bin/terrakit" "$@"
