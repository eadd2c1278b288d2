#!/bin/sh
# The whole process of converting a 6000 x 4000 24-bit BMP to BMP with imgkit's tool (start-up,
# read, decode into a fresh block, save, write) against cp of the same file, and against dd
# copying it through a buffer of 128 KiB: cp copies in the kernel (copy_file_range) and never
# brings the bytes into its own memory; dd is the floor of a program that reads the file into
# user memory and writes it back. The output must hold the input's pixels first.
# Prints a result line (bench/pairing.sh); ours / peer, lower is better.
# usage: bench/bmp_peers.sh BUILD_DIR [pairs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pairing.sh"
peer_workspace "$1" "${2:-}"

# Pixels of no pattern at all: an uncompressed BMP costs the same whatever they are.
/usr/bin/python3 - <<'PY'
import os, struct
w, h = 6000, 4000
pixels = w * 3 * h
with open("in.bmp", "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + pixels, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, pixels, 2835, 2835, 0, 0))
    f.write(os.urandom(pixels))
PY
"$tool" convert in.bmp out.bmp
bmptopnm in.bmp 2>/dev/null >in.ppm
bmptopnm out.bmp 2>/dev/null | cmp -s - in.ppm || { echo "the converted BMP does not hold the picture" >&2; exit 1; }
rm in.ppm
pair "BMP convert 24-bit, whole process" cp "$tool convert in.bmp out.bmp" "cp in.bmp copy.bmp"
pair "BMP convert 24-bit, whole process" "dd 128 KiB" "$tool convert in.bmp out.bmp" \
  "dd if=in.bmp of=copy.bmp bs=128K"
