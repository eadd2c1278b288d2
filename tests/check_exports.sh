#!/bin/sh
# Compares the dynamic symbol table of the shared library with the version script's names.
set -eu
lib=$1 map=$2
expected=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' "$map" | grep -v '^local$' | sort)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | grep -v '^IMGKIT_' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exported symbols differ from $map:"
  diff -u /dev/stdin <<E2 || true
$expected
E2
  echo "actual:"; echo "$actual"
  exit 1
fi
echo "$(echo "$actual" | wc -l) symbols exported, as listed"
