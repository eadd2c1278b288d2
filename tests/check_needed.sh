#!/bin/sh
# The font libraries are loaded when text is first drawn: no binary may name them as needed at
# start, or every program pays for mapping them (and fails to start where they are missing).
# Static archives have no dynamic section and are passed over.
set -eu
command -v readelf >/dev/null || { echo "readelf (binutils) is needed" >&2; exit 1; }
status=0
for f in "$@"; do
  needed=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  bad=$(printf '%s\n' "$needed" | grep -E '^lib(freetype|fontconfig)\.' || true)
  if [ -n "$bad" ]; then
    echo "$f needs at start:" $bad
    status=1
  fi
done
[ $status -ne 0 ] || echo "no font library needed at start"
exit $status
