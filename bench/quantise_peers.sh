#!/bin/sh
# Colour reduction to 256 colours of photos, whole programs: imgkit's own reduction (the octree
# palette mapped to the nearest colour) against ImageMagick's -colors 256 and pngquant, runs
# paired and interleaved. All three write an 8-bit PNG. Before timing, each side's fidelity is
# printed (PSNR against the photo, over all channels): ours must be at least ImageMagick's and
# within 0.5 dB of pngquant's. Prints a result line per case (bench/pairing.sh) with both PSNRs
# in its work column; ours / peer, lower is better.
# usage: bench/quantise_peers.sh BUILD_DIR [pairs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pairing.sh"
corpus=${IMGKIT_CORPUS:-$here/../../shared/corpus}
peer_workspace "$1" "${2:-}"
command -v pngquant >/dev/null || { echo "quantise_peers: pngquant is not installed" >&2; exit 0; }
[ -d "$corpus/pillow" ] || { echo "quantise_peers: no corpus" >&2; exit 0; }
im=$(command -v convert-im6.q16 || command -v convert)

psnr() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, math
from PIL import Image
a = Image.open(sys.argv[1]).convert("RGB").tobytes()
b = Image.open(sys.argv[2]).convert("RGB").tobytes()
mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
print("%.2f" % (10 * math.log10(255 * 255 / mse)))
PY
}

for photo in libjpeg-turbo/testorig.jpg pillow/flower.jpg pillow/pil_sample_rgb.jpg pillow/hopper_orientation_2.jpg \
             pillow/sugarshack_bad_mpo_header.jpg pillow/exif-72dpi-int.jpg pillow/iptc.jpg; do
  "$im" "$corpus/$photo" src.png 2>/dev/null
  "$tool" convert src.png ours.png --colors 256
  "$im" src.png -colors 256 im.png
  pngquant --force --output pq.png 256 src.png
  # Not "ours": pair() takes that name for its own.
  ours_db=$(psnr src.png ours.png); magick_db=$(psnr src.png im.png); pq_db=$(psnr src.png pq.png)
  echo "$photo: PSNR ours $ours_db dB, ImageMagick $magick_db dB, pngquant $pq_db dB" >&2
  /usr/bin/python3 -c "import sys; sys.exit(0 if float('$ours_db') >= float('$magick_db') else 1)" ||
    { echo "quantise_peers: $photo: ours below ImageMagick" >&2; exit 1; }
  /usr/bin/python3 -c "import sys; sys.exit(0 if float('$ours_db') >= float('$pq_db') - 0.5 else 1)" ||
    { echo "quantise_peers: $photo: ours more than 0.5 dB below pngquant" >&2; exit 1; }
  name=$(basename "$photo" .jpg)
  pair "256 colours $name, $ours_db dB vs $magick_db dB" ImageMagick "$tool convert src.png ours.png --colors 256" "$im src.png -colors 256 im.png"
  pair "256 colours $name, $ours_db dB vs $pq_db dB" pngquant "$tool convert src.png ours.png --colors 256" "pngquant --force --output pq.png 256 src.png"
done
