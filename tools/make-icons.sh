#!/bin/sh
# Regenerates every raster icon in icons/ from icons/icon.svg.
# Developer tool: the generated files are committed, the build does not run it.
# Needs rsvg-convert (librsvg2-bin), icotool (icoutils), png2icns (icnsutils).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
icons="$root/icons"
svg="$icons/icon.svg"

missing=""
command -v rsvg-convert >/dev/null 2>&1 || missing="$missing librsvg2-bin"
command -v icotool >/dev/null 2>&1 || missing="$missing icoutils"
command -v png2icns >/dev/null 2>&1 || missing="$missing icnsutils"
if [ -n "$missing" ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
  else
    echo "make-icons: install:$missing" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # size output
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --format png --output "$2" "$svg"
}

for size in 16 24 32 48 64 128 256 512; do
  render "$size" "$work/$size.png"
done

cp "$work/32.png" "$icons/32x32.png"
cp "$work/128.png" "$icons/128x128.png"
cp "$work/256.png" "$icons/128x128@2x.png"

# Windows icon: six 32-bit images, all stored as bitmaps (no PNG entries),
# which every icon loader reads.
icotool --create --output="$icons/icon.ico" \
  "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png"

png2icns "$icons/icon.icns" \
  "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" "$work/512.png" >/dev/null

echo "make-icons: wrote 32x32.png 128x128.png 128x128@2x.png icon.ico icon.icns"
