#!/bin/sh
# The whole process of a quarter turn, `imgkit convert IN OUT --rotate 90` against libvips'
# `vips rot IN OUT d90` (at its defaults, its worker threads on), on a 6000 x 4000 24-bit photo
# with grain: start-up, read, decode, turn, encode, write. Formats whose coding is cheap on both
# sides, so that the turn and the memory it needs show: uncompressed TIFF and binary PPM; and one
# compressed case, LZW TIFF without a predictor (what we write; libvips is told the same).
# Every output must hold the source turned clockwise, pixel for pixel, as ImageMagick turns it,
# before anything is timed.
#
# Both programs run on the CPUs the script is given (bench/run pins it to one): libvips' threads
# then share that core. IMGKIT_BENCH_PEER_CPUS (a taskset list such as 7-10) lets libvips'
# threads spread over those CPUs while ours stays where it is.
#
# On this virtual machine, memory left free for a few seconds goes back to the host in blocks
# of 8 MiB, and the first fault of a huge page in such a block pays for setting it up again:
# about 70 ms for a 72 MB DIB against 5 ms when the memory was freed a moment before. A turn
# holds two DIBs, so a run after a pause shows some 130 ms more system time (0.05-0.07 s back to
# back, 0.18-0.20 s after 10 s idle), and so does one right after a program that went through
# much memory (0.15-0.18 s after ImageMagick converted the BMP); the paired runs here follow
# each other closely and keep the memory warm. Replacing an existing output also waits for the disk to discard the old
# file's blocks (the file system is mounted with discard), on both sides.
#
# Prints result lines (bench/pairing.sh); ours / libvips, lower is better.
# usage: bench/rotate_peers.sh BUILD_DIR [pairs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pairing.sh"
peer_workspace "$1" "${2:-}"
command -v vips >/dev/null || { echo "vips (libvips-tools) is missing" >&2; exit 1; }
im=convert-im6.q16
vips=vips
[ -z "${IMGKIT_BENCH_PEER_CPUS:-}" ] || vips="taskset -c $IMGKIT_BENCH_PEER_CPUS vips"

# Light falling off across the frame, hard-edged discs and bars, grain of a few levels in every
# channel: a photo's statistics, so that LZW neither collapses nor explodes.
/usr/bin/python3 - <<'PY'
import numpy as np
w, h = 6000, 4000
x = np.arange(w, dtype=np.float32)
y = np.arange(h, dtype=np.float32)[:, None]
light = 40 + 170 * (np.sin(x * 6.0 / w) * 0.5 + 0.5) * (np.cos(y * 4.0 / h) * 0.4 + 0.6)
dx, dy = (np.arange(w) % 1500 - 750), (np.arange(h)[:, None] % 1300 - 650)
disc = dx * dx + dy * dy < 300 * 300
bar = np.broadcast_to((np.arange(w) // 97) % 11 == 3, (h, w))
rng = np.random.default_rng(20270103)
planes = []
for c in range(3):
    tint = np.where(disc, 60.0 * (c - 1), np.where(bar, -50.0, 12.0 * c))
    planes.append(np.clip(light + tint + rng.normal(0, 3, (h, w)), 0, 255).astype(np.uint8))
with open("photo.ppm", "wb") as f:
    f.write(b"P6 %d %d 255\n" % (w, h))
    f.write(np.stack(planes, axis=2).tobytes())
PY
$im photo.ppm -compress none photo.tif
$im photo.ppm -compress lzw -define tiff:predictor=1 lzw.tif
$im photo.ppm -rotate 90 -depth 8 rgb:- | md5sum >turned.md5

pixels() { $im "$1" -depth 8 rgb:- | md5sum | cmp -s - turned.md5; }

# name | input | our output | libvips' output (its save options in brackets)
while IFS='|' read -r name input ours theirs; do
  "$tool" convert "$input" "$ours" --rotate 90
  $vips rot "$input" "$theirs" d90
  pixels "$ours" || { echo "$name: our output is not the source turned" >&2; exit 1; }
  pixels "${theirs%%[*}" || { echo "$name: libvips' output is not the source turned" >&2; exit 1; }
  pair "rotate 90 $name, whole process" libvips "$tool convert $input $ours --rotate 90" \
    "$vips rot $input '$theirs' d90"
done <<'CASES'
TIFF none|photo.tif|ours.tif|vips.tif
PPM|photo.ppm|ours.ppm|vips.ppm
TIFF LZW|lzw.tif|ours-lzw.tif|vips-lzw.tif[compression=lzw,predictor=none]
CASES
