#!/bin/sh
# Runs the Python package's tests against the shared library of this build. Exit 77 (skipped)
# when the interpreter lacks NumPy or pytest.
python=$1 libdir=$2 package=$3
if ! "$python" -c 'import numpy, pytest' 2>/dev/null; then
  echo "skipped: $python has no numpy or pytest (Debian: python3-numpy python3-pytest)"
  exit 77
fi
export IMGKIT_LIBRARY="$libdir" PYTHONDONTWRITEBYTECODE=1
exec "$python" -m pytest -q -p no:cacheprovider "$package/tests"
