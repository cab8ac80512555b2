#!/usr/bin/env bash
# Installs the Debian 12 packages Terrakit builds and tests with. Idempotent: does nothing
# when every package is already installed. Runs as root, or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-httpserver-dev libqt6opengl6-dev
  qtkeychain-qt6-dev qt6-image-formats-plugins
  libgdal-dev gdal-bin libgeos-dev libproj-dev proj-data proj-bin
  libspatialite-dev libsqlite3-mod-spatialite libsqlite3-dev
  nlohmann-json3-dev libssl-dev clang-format python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libxcb1-dev
  fonts-noto-cjk fonts-dejavu-core qt6-translations-l10n xvfb xauth mimetex
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "install-deps: 需要 root 权限安装: ${missing[*]}" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
