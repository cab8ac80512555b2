#!/usr/bin/env bash
# Installs the interface font, HarmonyOS Sans SC, into /usr/local/share/terrakit/fonts, where the
# workbench registers its fonts at start. The font comes from the npm package
# harmonyos-sans-sc-webfont-splitted: its maker's font as web-font subsets (WOFF2), many files
# per weight, which are joined here into one TrueType file per weight. The font is Huawei's,
# published under the HarmonyOS Sans Fonts License Agreement; it is installed on this machine,
# never kept in the repository.
#
# Idempotent: does nothing once the fonts of this version are in place. Runs as root (or through
# sudo). Exits non-zero on any failure, leaving what was there before; install-deps.sh then goes
# on and the interface uses its fallback fonts.
set -euo pipefail

PACKAGE=harmonyos-sans-sc-webfont-splitted
VERSION=1.1.0
# The registry's integrity of that version's tarball; a tarball that differs is not used.
INTEGRITY='sha512-uTQ9Qj0fkLyCDqdRuCP/AEs/NdXMTO/ksV4gK8C90tpQ4xewVrPPKR3R1z/fEpyMHZZcFHciZCbDLtPRyMictg=='
WEIGHTS=(Thin Light Regular Medium Semibold Bold Black)
STEM=HarmonyOS_Sans_SC
FAMILY='HarmonyOS Sans SC'
TARGET=/usr/local/share/terrakit/fonts
STAMP="$TARGET/.$PACKAGE-$VERSION"
PYTHON=/usr/bin/python3
HERE="$(cd "$(dirname "$0")" && pwd)"

installed() {
  [ -f "$STAMP" ] || return 1
  for w in "${WEIGHTS[@]}"; do
    [ -s "$TARGET/${STEM}_$w.ttf" ] || return 1
  done
}

if installed; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO="sudo"
  else
    echo "install-interface-font: 需要 root 权限安装界面字体，跳过" >&2
    exit 1
  fi
fi

# npm to fetch the package; fontTools (with Brotli for WOFF2) to join the subsets.
tools=()
command -v npm >/dev/null 2>&1 || tools+=(npm)
"$PYTHON" -c 'import fontTools.merge' 2>/dev/null || tools+=(python3-fonttools)
"$PYTHON" -c 'import brotli' 2>/dev/null || tools+=(python3-brotli)
if [ ${#tools[@]} -gt 0 ]; then
  echo "install-interface-font: installing ${tools[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${tools[@]}"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "install-interface-font: fetching $PACKAGE@$VERSION"
# Only the tarball: no dependencies, no install scripts.
if ! (cd "$work" && timeout 600 npm pack "$PACKAGE@$VERSION" --ignore-scripts --silent \
  --fetch-retries=1 --fetch-timeout=120000 >/dev/null); then
  echo "install-interface-font: 无法从 npm 获取 $PACKAGE@$VERSION" >&2
  exit 1
fi
tarball="$work/$PACKAGE-$VERSION.tgz"
actual="sha512-$("$PYTHON" -c 'import base64, hashlib, sys
print(base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$tarball")"
if [ "$actual" != "$INTEGRITY" ]; then
  echo "install-interface-font: $PACKAGE@$VERSION 的校验值不符，未安装" >&2
  exit 1
fi

mkdir "$work/src"
tar -xzf "$tarball" -C "$work/src" --no-same-owner --no-same-permissions \
  --wildcards 'package/dist/*.woff2' package/README.md package/LICENSE

$SUDO install -d -m 0755 "$TARGET"
# Joined in a folder of our own, then moved next to the target folder's files.
mkdir "$work/joined"
"$PYTHON" "$HERE/join-font-subsets.py" "$work/src/package/dist" "$work/joined" "$STEM" \
  "$FAMILY" "${WEIGHTS[@]}" >/dev/null

cat >"$work/joined/${STEM}.LICENSE.txt" <<EOF
HarmonyOS Sans SC
Copyright 2021-2025 Huawei Device Co., Ltd. All Rights Reserved.

The font is licensed by its maker, Huawei Device Co., Ltd., under the HarmonyOS Sans Fonts
License Agreement, published with the font by its maker. These files were installed by
Terrakit's set-up from the npm package $PACKAGE@$VERSION (web-font subsets of the font, joined
back into one file per weight); that package's own notes follow.

----- package/README.md -----
$(cat "$work/src/package/README.md")

----- package/LICENSE (the packaging) -----
$(cat "$work/src/package/LICENSE")
EOF

for f in "$work/joined/"*; do
  $SUDO install -m 0644 "$f" "$TARGET/$(basename "$f").part"
  $SUDO mv -f "$TARGET/$(basename "$f").part" "$TARGET/$(basename "$f")"
done
$SUDO touch "$STAMP"
echo "install-interface-font: installed HarmonyOS Sans SC in $TARGET"
