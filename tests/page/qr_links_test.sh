#!/usr/bin/env bash
# Each QR picture of the support panel must decode to exactly the target of
# the link beside it; scripts/make-qr regenerates them after a link changes.
# Usage: qr_links_test.sh <directory of index.html and the pictures>
set -euo pipefail

dir=${1:?usage: qr_links_test.sh PAGE_DIR}
html=$dir/index.html
command -v zbarimg >/dev/null || { echo "zbarimg not found (Debian package zbar-tools)"; exit 1; }

failed=0
check() {
  local id=$1 picture=$2 tag want got
  tag=$(grep -o "<a [^>]*id=\"$id\"[^>]*>" "$html" | head -n 1 || true)
  want=$(sed -n 's/.*href="\([^"]*\)".*/\1/p' <<<"$tag" | sed 's/&amp;/\&/g')
  if [ -z "$want" ]; then
    echo "FAIL $id: no link with an href in $html"; failed=1; return
  fi
  # zbar reports on stderr what it cannot reach (D-Bus); only its answer counts.
  got=$(zbarimg --quiet --raw "$dir/$picture" 2>/dev/null || true)
  if [ "$got" = "$want" ]; then
    echo "ok   $picture -> $got"
  else
    echo "FAIL $picture decodes to '${got}', link $id goes to '$want'"; failed=1
  fi
}

check youtubeLink qr-youtube.png
check paypalLink qr-paypal.png
exit $failed
