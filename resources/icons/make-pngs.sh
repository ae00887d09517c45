#!/usr/bin/env bash
# Renders quillbay.svg into the PNG sizes of the hicolor icon theme
# (hicolor/NxN/apps/quillbay.png), and the 64-pixel one into quillbay.png, the
# window and tray icon built into the program. The PNGs are kept in the tree, so a build
# needs no SVG renderer; run this again after changing the SVG. Needs
# rsvg-convert (Debian librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" quillbay.svg -o "hicolor/${size}x${size}/apps/quillbay.png"
done
cp hicolor/64x64/apps/quillbay.png quillbay.png
