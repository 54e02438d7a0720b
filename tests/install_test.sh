#!/usr/bin/env bash
# Installs the library and the program into a prefix outside the build tree,
# sets the environment as the README's install section does (with that
# prefix for "$HOME/.local"), and from another directory builds
# examples/host.c against the installed package by CMake (shared and static)
# and by pkg-config, runs the three hosts and the installed lyraenc.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
tests_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
cd "$work"

# The README's lines.
export PATH="$prefix/bin:$PATH"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
export CMAKE_PREFIX_PATH="$prefix${CMAKE_PREFIX_PATH:+:$CMAKE_PREFIX_PATH}"
export LD_LIBRARY_PATH="$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

cmake -S "$tests_dir/install" -B cmake-host >/dev/null
cmake --build cmake-host >/dev/null
cmake-host/host cmake.mp2 >/dev/null
cmake-host/host_static static.mp2 >/dev/null

cc -std=c99 -Wall -Wextra -pedantic -Werror -o pc-host "$tests_dir/../examples/host.c" \
  $(pkg-config --cflags --libs lyraenc) -lm
./pc-host pc.mp2 >/dev/null
cmp cmake.mp2 pc.mp2
cmp static.mp2 pc.mp2
test "$(pkg-config --modversion lyraenc)" = "$(./pc-host /dev/null | sed -n '1s/^lyraenc \([^ ]*\) .*/\1/p')"
grep -qx 'License: MIT' "$prefix/lib/pkgconfig/lyraenc.pc"
test -f "$prefix/share/doc/lyraenc/LICENSE"

# The installed program finds its library through its rpath, with no
# LD_LIBRARY_PATH, and reads what the host wrote.
if [ -x "$prefix/bin/lyraenc" ]; then
  version=$(env -u LD_LIBRARY_PATH lyraenc --version)
  case "$version" in "lyraenc $(pkg-config --modversion lyraenc) "*) ;; *) echo "lyraenc --version: $version"; exit 1 ;; esac
  env -u LD_LIBRARY_PATH lyraenc --verify --preset dvd pc.mp2 >/dev/null
fi
echo "installed package: CMake (shared, static) and pkg-config hosts and lyraenc $(pkg-config --modversion lyraenc) ran from $work"
