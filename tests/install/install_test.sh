#!/bin/sh
# Installs the build into a temporary prefix, then builds and runs a user's program against it
# twice, found once by pkg-config and once by CMake's find_package, and runs the installed tool.
# usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER
set -eu
build=$1 src=$2 cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name imgkit.pc)")/..
libdir=$(cd "$libdir" && pwd)

# The versioned shared objects and their sonames.
for lib in imgkit imgplat; do
  so=$(ls "$libdir"/lib$lib.so.5.*.*)
  soname=$(readelf -d "$so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.5" ] || { echo "lib$lib: soname '$soname'"; exit 1; }
  [ -L "$libdir/lib$lib.so" ] || { echo "lib$lib.so: no development link"; exit 1; }
done
[ -f "$prefix/include/imgkit/imgkit.h" ] && [ -f "$prefix/include/imgkit/imgkit_platform.h" ]
[ -f "$prefix/share/man/man1/imgkit.1" ]

# The tool runs from the prefix alone.
"$prefix/bin/imgkit" --version >/dev/null
"$prefix/bin/imgkit" type "$src/samples/gradient.tif" | grep -q TIFF

# The image library finds its platform layer beside it.
readelf -d "$libdir/libimgkit.so.5" | grep -q 'R.*PATH.*\$ORIGIN' || { echo "libimgkit: no \$ORIGIN run path"; exit 1; }

# pkg-config; the programs run without LD_LIBRARY_PATH (a run path names the prefix, as a user
# installing into a prefix of their own would give one).
export PKG_CONFIG_PATH="$libdir/pkgconfig"
unset LD_LIBRARY_PATH
# shellcheck disable=SC2046
"$cc" -o "$work/by-pkg-config" "$src/tests/install/consumer.c" $(pkg-config --cflags --libs imgkit) \
  -Wl,-rpath,"$libdir"
"$work/by-pkg-config"
# shellcheck disable=SC2046
"$cc" -o "$work/image-only" "$src/tests/install/consumer_image_only.c" -Wl,--as-needed \
  $(pkg-config --cflags --libs imgkit) -Wl,-rpath,"$libdir"
readelf -d "$work/image-only" | grep -q 'NEEDED.*libimgplat' && { echo "image-only: links libimgplat itself"; exit 1; }
"$work/image-only"
# A static link needs zlib too: pkg-config says so for the -dev package's sake.
pkg-config --print-requires-private imgkit | grep -q zlib

# CMake package
mkdir "$work/consumer"
cp "$src/tests/install/consumer.c" "$src/tests/install/consumer_image_only.c" "$work/consumer/"
cp "$src/tests/install/CMakeLists.txt.in" "$work/consumer/CMakeLists.txt"
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
"$work/consumer/build/consumer"
"$work/consumer/build/image-only"
