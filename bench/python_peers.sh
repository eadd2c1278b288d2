#!/bin/sh
# The Python package's imread beside Pillow and imageio (bench/bench_python.py); needs Debian's
# python3-numpy and python3-pil (python3-imageio optional).
# usage: bench/python_peers.sh BUILD_DIR
set -eu
build=$1
python=/usr/bin/python3
"$python" -c 'import numpy, PIL' 2>/dev/null || { echo "python_peers: no numpy or Pillow" >&2; exit 0; }
IMGKIT_LIBRARY="$build" exec "$python" "$(dirname "$0")/bench_python.py"
