#!/bin/sh
# Converts one shard of a file list with imgkit: the unit that GNU parallel hosts, a Kubernetes
# indexed Job's pods or a Spark job's tasks each run on their part of an archive.
#
#   convert_list.sh LIST OUT_DIR EXT [INDEX COUNT [JOBS]]
#
# LIST holds one input path a line. Line n (from 0) belongs to shard n mod COUNT; this run
# converts shard INDEX into OUT_DIR, keeping the inputs' relative paths, with JOBS conversions
# at once. INDEX defaults to $JOB_COMPLETION_INDEX (set by an indexed Job) or 0, COUNT to
# $SHARD_COUNT or 1, JOBS to the processor count. The tool is $IMGKIT, or imgkit on PATH.
# Exits 0 when every file of the shard converted.
set -eu

if [ $# -lt 3 ]; then
  echo "usage: $0 LIST OUT_DIR EXT [INDEX COUNT [JOBS]]" >&2
  exit 2
fi
list=$1 out=$2 ext=$3
index=${4:-${JOB_COMPLETION_INDEX:-0}}
count=${5:-${SHARD_COUNT:-1}}
jobs=${6:-$(nproc 2>/dev/null || echo 1)}
tool=${IMGKIT:-imgkit}

case $index$count in *[!0-9]*) echo "$0: INDEX and COUNT are numbers" >&2; exit 2 ;; esac
if [ "$index" -ge "$count" ]; then
  echo "$0: INDEX $index is not below COUNT $count" >&2
  exit 2
fi

# Names may hold spaces: they travel NUL-separated; "--" keeps a name that starts with '-' a file.
# xargs exits 123 when any of its runs failed, which is the failure of the shard.
awk -v i="$index" -v n="$count" 'NF && (NR - 1) % n == i' "$list" | tr '\n' '\0' |
  xargs -0 -r "$tool" convert -o "$out" --to "$ext" -j "$jobs" --
