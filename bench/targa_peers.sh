#!/bin/sh
# Targa decode (run-length, 24 bits) and encode of a 6000 x 4000 picture, whole programs:
# imgkit's tool against Pillow, runs paired and interleaved (ours, peer, ours, peer, ...). When
# decoding both sides write an uncompressed picture (ours a BMP, Pillow a PPM); when encoding
# both write an uncompressed 24-bit Targa. The pixels are checked to be the same first.
# Prints a result line per case (bench/pairing.sh); ours / peer, lower is better.
# usage: bench/targa_peers.sh BUILD_DIR [pairs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pairing.sh"
peer_workspace "$1" "${2:-}"

# A picture with structure, in 24 bits (and for PCX in 200 colours).
write_run_pattern rgb.ppm
pil() { /usr/bin/python3 -c "import sys; from PIL import Image; $1" "$2" "$3"; }
pil "Image.open(sys.argv[1]).save(sys.argv[2], 'TGA', compression='tga_rle')" rgb.ppm rle.tga
pil "Image.open(sys.argv[1]).save(sys.argv[2], 'BMP')" rgb.ppm rgb.bmp


# The same pixels on both sides before timing.
"$tool" convert rle.tga ours.bmp
pil "Image.open(sys.argv[1]).save(sys.argv[2], 'PPM')" rle.tga peer.ppm
bmptopnm ours.bmp 2>/dev/null | cmp -s - peer.ppm || { echo "decodes differ" >&2; exit 1; }
"$tool" convert rgb.bmp ours.tga
pil "Image.open(sys.argv[1]).save(sys.argv[2], 'PPM')" ours.tga ours.ppm
pil "Image.open(sys.argv[1]).save(sys.argv[2], 'PPM')" rgb.ppm reference.ppm
cmp -s ours.ppm reference.ppm || { echo "our Targa does not hold the picture" >&2; exit 1; }
decode="import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], 'PPM')"
encode="import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], 'TGA')"
pair "Targa decode 24-bit run-length" Pillow "$tool convert rle.tga out.bmp" "/usr/bin/python3 -c \"$decode\" rle.tga out.ppm"
pair "Targa encode 24-bit" Pillow "$tool convert rgb.bmp out.tga" "/usr/bin/python3 -c \"$encode\" rgb.bmp out2.tga"
