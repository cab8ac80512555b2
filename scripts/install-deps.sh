#!/usr/bin/env bash
# Installs the Debian 12 packages Terrakit builds and tests with, then the interface font
# (install-interface-font.sh). Idempotent: does nothing when every package and the font are
# already installed. Runs as root, or through sudo.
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
  fonts-noto-cjk fonts-dejavu-core fonts-noto-color-emoji qt6-translations-l10n xvfb xauth
  mimetex
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi

  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      echo "install-deps: 需要 root 权限安装: ${missing[*]}" >&2
      exit 1
    fi
  fi

  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_packages

# The interface font comes from the npm registry; without it the interface uses the fallback
# fonts above (fonts-noto-cjk), so a failed fetch does not stop set-up.
if ! bash "$(dirname "$0")/install-interface-font.sh"; then
  echo "install-deps: 界面字体 HarmonyOS Sans SC 未安装，界面使用备用字体" >&2
fi
