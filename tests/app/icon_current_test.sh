#!/usr/bin/env bash
# The committed icon must be what scripts/make-icon makes from its drawing,
# so the drawing in the repository is the icon the program carries.
# Needs librsvg2-bin and ImageMagick (scripts/install-deps windows).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$root/scripts/make-icon" "$tmp/velderhop.ico" >/dev/null
if cmp -s "$tmp/velderhop.ico" "$root/src/app/windows/velderhop.ico"; then
  echo "ok   src/app/windows/velderhop.ico is made from icon.svg"
else
  echo "FAIL src/app/windows/velderhop.ico is not what scripts/make-icon makes from icon.svg: run scripts/make-icon"
  exit 1
fi
