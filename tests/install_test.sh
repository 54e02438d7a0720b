#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds and runs a small C
# host against it, once through CMake's package and once through pkg-config.
set -euo pipefail
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'liblyraenc.so' | head -n 1)")

cmake -S "$source_dir/install" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-host/host"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Wextra -Werror -o "$work/pc-host" "$source_dir/install/host.c" \
  $(pkg-config --cflags --libs lyraenc) -lm
LD_LIBRARY_PATH="$libdir" "$work/pc-host"
