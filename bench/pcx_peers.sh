#!/bin/sh
# PCX decode and encode of a 6000 x 4000 picture, whole programs: imgkit's tool against netpbm's
# pcxtoppm and ppmtopcx, runs paired and interleaved (ours, peer, ours, peer, ...). Both sides
# write an uncompressed picture (ours a BMP, netpbm a PPM) when decoding, and a PCX when
# encoding; the outputs are checked to hold the same pixels before any run is timed.
# Prints a result line per case (bench/pairing.sh); ours / peer, lower is better.
# usage: bench/pcx_peers.sh BUILD_DIR [pairs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pairing.sh"
peer_workspace "$1" "${2:-}"

# A picture with structure, in 24 bits (and for PCX in 200 colours).
write_run_pattern rgb.ppm
ppmtopcx -24bit rgb.ppm > rgb.pcx 2>/dev/null
pnmquant 200 rgb.ppm 2>/dev/null > pal.ppm
ppmtopcx -8bit pal.ppm > pal.pcx 2>/dev/null
"$tool" convert rgb.pcx rgb.bmp
"$tool" convert pal.pcx pal.bmp


# The same pixels on both sides before timing.
for f in rgb pal; do
  pcxtoppm $f.pcx > $f.peer.ppm 2>/dev/null
  bmptopnm $f.bmp > $f.ours.ppm 2>/dev/null
  cmp -s $f.peer.ppm $f.ours.ppm || { echo "$f: decodes differ" >&2; exit 1; }
  "$tool" convert $f.bmp $f.ours.pcx
  pcxtoppm $f.ours.pcx 2>/dev/null | cmp -s - $f.peer.ppm || { echo "$f: our PCX does not hold the picture" >&2; exit 1; }
done
pair "PCX decode 24-bit" netpbm "$tool convert rgb.pcx out.bmp" "sh -c 'pcxtoppm rgb.pcx > out.ppm'"
pair "PCX decode 8-bit" netpbm "$tool convert pal.pcx out.bmp" "sh -c 'pcxtoppm pal.pcx > out.ppm'"
pair "PCX encode 24-bit" netpbm "$tool convert rgb.bmp out.pcx" "sh -c 'ppmtopcx -24bit rgb.ppm > out2.pcx'"
pair "PCX encode 8-bit" netpbm "$tool convert pal.bmp out.pcx" "sh -c 'ppmtopcx -8bit pal.ppm > out2.pcx'"
