#!/bin/sh
# The whole process of converting a 6000 x 4000 photograph from JPEG to PNG with imgkit's tool
# (start-up, JPEG decode, PNG filter and deflate, write) against `vips copy` (libvips-tools, at
# its PNG defaults). Before timing: our PNG must hold the pixels our own decode of the JPEG
# gives, and vips's the pixels djpeg gives; the file sizes (and libpng's for our pixels) are
# printed beside the result.
# Prints a result line (bench/pairing.sh); ours / peer, lower is better. bench/run pins the whole
# script, vips's threads included, to one core.
# usage: bench/convert_peers.sh BUILD_DIR [pairs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pairing.sh"
peer_workspace "$1" "${2:-}"
command -v vips >/dev/null || { echo "vips is not installed (libvips-tools)" >&2; exit 1; }

# Smooth gradients under uniform grain, as a photograph looks to the filters and to deflate.
convert-im6.q16 -size 4000x6000 gradient:red-blue -rotate 90 \( -size 6000x4000 gradient:green-black \) \
  -compose screen -composite +noise Uniform -depth 8 ppm:photo.ppm
cjpeg -quality 90 photo.ppm >in.jpg
rm photo.ppm

"$tool" convert in.jpg ours.png
vips copy in.jpg theirs.png
"$tool" convert in.jpg ours.bmp
pngtopnm ours.png >a.ppm 2>/dev/null
bmptopnm ours.bmp 2>/dev/null | cmp -s - a.ppm || { echo "our PNG does not hold our decode of the JPEG" >&2; exit 1; }
pngtopnm theirs.png >a.ppm 2>/dev/null
djpeg -ppm in.jpg | cmp -s - a.ppm || { echo "vips's PNG does not hold djpeg's decode" >&2; exit 1; }
# libpng's size for the same pixels at its defaults, for reference.
bmptopnm ours.bmp 2>/dev/null | pnmtopng >libpng.png 2>/dev/null
rm a.ppm ours.bmp
ours_size=$(wc -c <ours.png) theirs_size=$(wc -c <theirs.png) libpng_size=$(wc -c <libpng.png)
echo "PNG of a 6000 x 4000 photo: ours $ours_size bytes, vips $theirs_size bytes (ours/vips $(echo "scale=3; $ours_size / $theirs_size" | bc)), libpng (pnmtopng) $libpng_size bytes"
pair "convert JPEG to PNG, whole process" "vips copy" "$tool convert in.jpg ours.png" "vips copy in.jpg theirs.png"
