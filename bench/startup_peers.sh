#!/bin/sh
# Start-up: 100 runs of `imgkit --version` against 100 runs of libjpeg-turbo's `djpeg -version`,
# the cost a per-page script over a fax archive pays on every page. Both print their version.
# Prints a result line (bench/pairing.sh); ours / peer, lower is better.
# usage: bench/startup_peers.sh BUILD_DIR [pairs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
[ -z "${2:-}" ] || IMGKIT_BENCH_PAIRS=$2
. "$here/pairing.sh"
tool=$build/imgkit

"$tool" --version | grep -q '^imgkit ' || { echo "imgkit --version prints no version" >&2; exit 1; }
djpeg -version 2>&1 | grep -qi 'version' || { echo "djpeg -version prints no version" >&2; exit 1; }
runs() { echo "i=0; while [ \$i -lt 100 ]; do $1 >/dev/null 2>&1; i=\$((i + 1)); done"; }
pair "start-up, 100 x --version" djpeg "$(runs "$tool --version")" "$(runs "djpeg -version")"
