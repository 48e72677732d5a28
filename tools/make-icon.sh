#!/usr/bin/env bash
# Makes the application icon from its source picture with ImageMagick: seven
# images, each rendered large and scaled down so the small ones stay sharp.
#   bash tools/make-icon.sh   (writes src/Korvane.Bootstrap/resources/Korvane.Bootstrap.ico)
set -euo pipefail
cd "$(dirname "$0")/../src/Korvane.Bootstrap/resources"

source=Korvane.Bootstrap.icon.svg
sizes=(16 20 24 32 40 48 256)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ImageMagick reads the picture at 96 dpi as 256 pixels; 1024 pixels to scale from.
convert -background none -density 384 "$source" -depth 8 "$work/large.png"
images=()
for size in "${sizes[@]}"; do
  convert "$work/large.png" -filter Lanczos -resize "${size}x${size}" -depth 8 \
    -define png:exclude-chunks=date,time "$work/$size.png"
  images+=("$work/$size.png")
done
# Icon images carry no resolution of their own.
convert "${images[@]}" -strip -density 0 -define png:exclude-chunks=date,time Korvane.Bootstrap.ico
identify Korvane.Bootstrap.ico
