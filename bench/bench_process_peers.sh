#!/usr/bin/env bash
# Whole-process peers of bench_process: `imgkit convert` against ImageMagick on a 6000 x 4000
# 24-bit BMP. Reported per tool: the median run with the operation (decode, operation, save)
# and that less the median plain conversion of the same file, an estimate of the operation
# alone (noisy for fast operations, and not meaningful where the operation changes the size
# that is saved); ratios are ours / ImageMagick (lower is better). Runs alternate between the
# tools. Outputs are checked first: equal for the rotations and mirrors. Our quarter turn
# follows an ImageMagick run, which leaves the huge pages of its two DIBs to be set up afresh
# (some 100 ms of system time; see rotate_peers.sh): its "op" column shows that more than the
# turn.
#
#   bench/bench_process_peers.sh BUILD_DIR [REPETITIONS]
set -euo pipefail
build=${1:?usage: bench_process_peers.sh BUILD_DIR [REPETITIONS]}
reps=${2:-5}
imgkit="$build/imgkit"
im=convert-im6.q16
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$im" -size 4000x6000 gradient:red-blue -rotate 90 \( -size 6000x4000 gradient:green-black \) \
  -compose screen -composite +noise Uniform -depth 8 bmp3:"$work/photo.bmp"

now() { date +%s.%N; }
seconds() { local s; s=$(now); "$@" >/dev/null 2>&1; echo "$(now) - $s" | bc -l; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# name | imgkit options | ImageMagick options | whether the outputs must be equal
cases=(
  "rotate 90|--rotate 90|-rotate 90|yes"
  "rotate 180|--rotate 180|-rotate 180|yes"
  "flip x|--flip x|-flop|yes"
  "flip y|--flip y|-flip|yes"
  "resize 0.5 nearest|--resize 3000x2000|-sample 3000x2000!|no"
  "resize 0.5 interpolated|--resize 3000x2000 --interp|-resize 3000x2000!|no"
  "filter 7|--filter 7|-morphology Correlate 3x3:0,-1,0,-1,5,-1,0,-1,0|no"
)

printf '%-22s %9s %9s %7s   %9s %9s %7s\n' operation "ours s" "IM s" ratio "ours op" "IM op" ratio
for c in "${cases[@]}"; do
  IFS='|' read -r name ours theirs exact <<<"$c"
  # shellcheck disable=SC2086
  "$imgkit" convert "$work/photo.bmp" "$work/ours.bmp" $ours
  # shellcheck disable=SC2086
  "$im" "$work/photo.bmp" $theirs bmp3:"$work/theirs.bmp"
  if [ "$exact" = yes ]; then
    diff=$(compare-im6.q16 -metric AE "$work/ours.bmp" "$work/theirs.bmp" null: 2>&1 || true)
    [ "$diff" = 0 ] || { echo "$name: outputs differ ($diff pixels)"; exit 1; }
  fi
  a=() b=() a0=() b0=()
  for _ in $(seq "$reps"); do
    # shellcheck disable=SC2086
    a+=("$(seconds "$imgkit" convert "$work/photo.bmp" "$work/ours.bmp" $ours)")
    a0+=("$(seconds "$imgkit" convert "$work/photo.bmp" "$work/ours.bmp")")
    # shellcheck disable=SC2086
    b+=("$(seconds "$im" "$work/photo.bmp" $theirs bmp3:"$work/theirs.bmp")")
    b0+=("$(seconds "$im" "$work/photo.bmp" bmp3:"$work/theirs.bmp")")
  done
  ta=$(printf '%s\n' "${a[@]}" | median) tb=$(printf '%s\n' "${b[@]}" | median)
  oa=$(echo "$ta - $(printf '%s\n' "${a0[@]}" | median)" | bc -l)
  ob=$(echo "$tb - $(printf '%s\n' "${b0[@]}" | median)" | bc -l)
  printf '%-22s %9.3f %9.3f %7.2f   %9.3f %9.3f %7.2f\n' "$name" "$ta" "$tb" "$(echo "$ta / $tb" | bc -l)" \
    "$oa" "$ob" "$(echo "$oa / $ob" | bc -l)"
  # The same runs as a result line for bench/run: the median of the pairs' ratios.
  ratio=$(for i in "${!a[@]}"; do echo "${a[$i]} / ${b[$i]}" | bc -l; done | median)
  printf 'result\tconvert %s, whole command\t%.3f\tImageMagick\t%.3f\t%.3f\n' "$name" \
    "$(echo "$ta * 1000" | bc -l)" "$(echo "$tb * 1000" | bc -l)" "$ratio"
done
