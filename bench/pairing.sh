# Paired timing for the benchmarks that run whole programs, sourced by bench/*_peers.sh: the
# same rule as bench/pairing.h (ours, peer, ours, peer, ...; the median of the pairs' ratios
# ours / peer, lower is better) and the same tab-separated result line for bench/run.
# IMGKIT_BENCH_PAIRS sets the number of pairs (7).

now() { date +%s%N; }

# pair WORK PEER OURS_COMMAND PEER_COMMAND
pair() {
  work=$1 peer=$2 ours=$3 theirs=$4
  pairs=${IMGKIT_BENCH_PAIRS:-7}
  sh -c "$ours" >/dev/null 2>&1; sh -c "$theirs" >/dev/null 2>&1
  times=""
  i=0
  while [ "$i" -lt "$pairs" ]; do
    a=$(now); sh -c "$ours" >/dev/null 2>&1; b=$(now); sh -c "$theirs" >/dev/null 2>&1; c=$(now)
    times="$times $((b - a)),$((c - b))"
    i=$((i + 1))
  done
  echo "$times" | tr ' ' '\n' | grep . | awk -F, -v work="$work" -v peer="$peer" '
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { n++; a[n] = $1; b[n] = $2; r[n] = $1 / $2 }
    END { printf "result\t%s\t%.3f\t%s\t%.3f\t%.3f\n", work, median(a, n) / 1e6, peer, median(b, n) / 1e6, median(r, n) }'
}

# peer_workspace BUILD_DIR [PAIRS]: sets $tool to the build's imgkit and moves into a fresh
# folder, removed when the script ends.
peer_workspace() {
  build=$(cd "$1" && pwd)
  [ -z "${2:-}" ] || IMGKIT_BENCH_PAIRS=$2
  tool=$build/imgkit
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}

# write_run_pattern FILE: a 6000 x 4000 PPM with structure (runs of 7 pixels, bands of 5 rows),
# so that run-length coders are neither flattered nor defeated.
write_run_pattern() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
w, h = 6000, 4000
with open(sys.argv[1], "wb") as f:
    f.write(b"P6 %d %d 255\n" % (w, h))
    for band in range(h // 5):
        row = bytes(((x // 7) ^ band) & 0xFF for x in range(3 * w))
        f.write(row * 5)
PY
}
