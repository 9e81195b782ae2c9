#!/usr/bin/env bash
# Renders the program's icon (data/marivell.svg) to the PNG that the window and the
# installed icon theme use. Run it after changing the SVG and commit both files.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v rsvg-convert >/dev/null; then
  echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2
  exit 1
fi
rsvg-convert --width 256 --height 256 data/marivell.svg --output data/marivell.png
