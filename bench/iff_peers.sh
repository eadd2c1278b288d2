#!/bin/sh
# ILBM decode and encode of a 6000 x 4000 picture, whole programs: imgkit's tool against netpbm's
# ilbmtoppm and ppmtoilbm, runs paired and interleaved (ours, peer, ours, peer, ...). Both sides
# write an uncompressed picture (ours a BMP, netpbm a PPM) when decoding, and a ByteRun1 ILBM
# when encoding; the outputs are checked to hold the same pixels before any run is timed.
# Prints a result line per case (bench/pairing.sh); ours / peer, lower is better.
# usage: bench/iff_peers.sh BUILD_DIR [pairs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pairing.sh"
peer_workspace "$1" "${2:-}"

# A picture with structure, in 24 planes and in 8 planes of 200 colours.
write_run_pattern rgb.ppm
ppmtoilbm -24force rgb.ppm > rgb.iff 2>/dev/null
pnmquant 200 rgb.ppm 2>/dev/null > pal.ppm
ppmtoilbm -maxplanes 8 pal.ppm > pal.iff 2>/dev/null
"$tool" convert rgb.iff rgb.bmp
"$tool" convert pal.iff pal.bmp

# The same pixels on both sides before timing.
for f in rgb pal; do
  ilbmtoppm $f.iff > $f.peer.ppm 2>/dev/null
  bmptopnm $f.bmp > $f.ours.ppm 2>/dev/null
  cmp -s $f.peer.ppm $f.ours.ppm || { echo "$f: decodes differ" >&2; exit 1; }
  "$tool" convert $f.bmp $f.ours.iff
  ilbmtoppm $f.ours.iff 2>/dev/null | cmp -s - $f.peer.ppm || { echo "$f: our ILBM does not hold the picture" >&2; exit 1; }
done
pair "ILBM decode 24-bit" netpbm "$tool convert rgb.iff out.bmp" "sh -c 'ilbmtoppm rgb.iff > out.ppm 2>/dev/null'"
pair "ILBM decode 8-bit" netpbm "$tool convert pal.iff out.bmp" "sh -c 'ilbmtoppm pal.iff > out.ppm 2>/dev/null'"
pair "ILBM encode 24-bit" netpbm "$tool convert rgb.bmp out.iff" "sh -c 'ppmtoilbm -24force rgb.ppm > out2.iff 2>/dev/null'"
pair "ILBM encode 8-bit" netpbm "$tool convert pal.bmp out.iff" "sh -c 'ppmtoilbm -maxplanes 8 pal.ppm > out2.iff 2>/dev/null'"
