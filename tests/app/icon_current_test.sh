#!/usr/bin/env bash
# The committed icon must be what scripts/make-icon makes from its drawing,
# so the drawing in the repository is the icon the program carries. Frames
# and pixels are compared, not bytes: ImageMagick's updates change how an
# .ico stores a frame (PNG or bitmap) without changing the picture.
# Needs librsvg2-bin and ImageMagick (scripts/install-deps windows).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
committed=$root/src/app/windows/velderhop.ico
convert=$(command -v convert-im6.q16 || command -v convert)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$root/scripts/make-icon" "$tmp/velderhop.ico" >/dev/null

# One line per frame: its size and a digest of its RGBA pixels.
frames() {
  local count i
  count=$("$convert" "$1" -format '%n\n' info: | head -n 1)
  for ((i = 0; i < count; i++)); do
    printf '%s %s\n' "$("$convert" "$1[$i]" -format '%wx%h' info:)" \
      "$("$convert" "$1[$i]" rgba:- | sha256sum | cut -d' ' -f1)"
  done
}
if [[ "$(frames "$tmp/velderhop.ico")" == "$(frames "$committed")" ]]; then
  echo "ok   src/app/windows/velderhop.ico is made from icon.svg"
else
  echo "FAIL src/app/windows/velderhop.ico is not what scripts/make-icon makes from icon.svg: run scripts/make-icon"
  diff <(frames "$tmp/velderhop.ico") <(frames "$committed") || true
  exit 1
fi
