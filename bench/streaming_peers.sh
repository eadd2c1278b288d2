#!/bin/sh
# Whole-process conversions of a 6000 x 4000 photo JPEG (4:2:2, quality 90) that need no
# whole-image step, which `imgkit convert` runs through a band of rows: to an uncompressed TIFF
# and to a PNG, against `vips copy` (libvips, one worker thread) doing the same and against
# `djpeg` writing a PPM (the same decode, a plain file out). Time through the pairing harness
# (bench/pairing.sh: ours / peer, lower is better), and each program's peak resident memory
# (getrusage, as `/usr/bin/time -f %M` reports it; the median of three runs), printed as a
# table beside the result lines. Outputs are checked first: our TIFF and PNG hold the same
# pixels, within 2.5 levels on average of libjpeg-turbo's decode as the peers write it (the
# chroma upsampling differs).
# usage: bench/streaming_peers.sh BUILD_DIR [pairs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pairing.sh"
peer_workspace "$@"
im=convert-im6.q16
cmp=compare-im6.q16
for p in vips djpeg "$im" "$cmp" /usr/bin/time; do
  command -v "$p" >/dev/null || { echo "streaming_peers: $p missing" >&2; exit 1; }
done
export VIPS_CONCURRENCY=1

"$im" -size 4000x6000 gradient:red-blue -rotate 90 \( -size 6000x4000 gradient:green-black \) -compose screen \
  -composite -attenuate 0.3 +noise Gaussian -blur 0x1 -sampling-factor 2x1 -quality 90 photo.jpg

ours_tif="$tool convert photo.jpg ours.tif"
ours_png="$tool convert photo.jpg ours.png"
vips_tif="vips copy photo.jpg vips.tif"
vips_png="vips copy photo.jpg vips.png"
djpeg_ppm="djpeg -outfile djpeg.ppm photo.jpg"
for c in "$ours_tif" "$ours_png" "$vips_tif" "$vips_png" "$djpeg_ppm"; do sh -c "$c"; done

# The same pixels in both of our files; near libjpeg-turbo's decode.
same=$("$cmp" -metric AE ours.tif ours.png null: 2>&1 || true)
[ "$same" = 0 ] || { echo "streaming_peers: our TIFF and PNG differ ($same pixels)" >&2; exit 1; }
for peer in vips.tif vips.png djpeg.ppm; do
  mae=$("$cmp" -metric MAE ours.tif "$peer" null: 2>&1 | sed 's/.*(\(.*\)).*/\1/' || true)
  awk -v m="$mae" 'BEGIN { exit !(m != "" && m + 0 < 2.5 / 255) }' ||
    { echo "streaming_peers: ours and $peer differ by $mae on average" >&2; exit 1; }
done
size() { wc -c <"$1" | tr -d ' '; }

peak() {  # the median of three runs' peak resident set, in MB
  for _ in 1 2 3; do /usr/bin/time -f %M sh -c "exec $1" 2>&1 >/dev/null | tail -n 1; done |
    sort -n | awk 'NR == 2 { printf "%.1f", $1 / 1024 }'
}

echo "peak memory, MB (median of 3):"
printf '  %-26s %8s %8s\n' conversion ours peer
printf '  %-26s %8s %8s\n' "JPEG -> TIFF, vips" "$(peak "$ours_tif")" "$(peak "$vips_tif")"
printf '  %-26s %8s %8s\n' "JPEG -> PNG, vips" "$(peak "$ours_png")" "$(peak "$vips_png")"
printf '  %-26s %8s %8s\n' "JPEG -> TIFF / PPM, djpeg" "$(peak "$ours_tif")" "$(peak "$djpeg_ppm")"
echo "PNG bytes: ours $(size ours.png), vips $(size vips.png)"

pair "convert JPEG -> TIFF 6000x4000" "vips copy" "$ours_tif" "$vips_tif"
pair "convert JPEG -> TIFF 6000x4000" "djpeg (PPM)" "$ours_tif" "$djpeg_ppm"
pair "convert JPEG -> PNG 6000x4000" "vips copy" "$ours_png" "$vips_png"
