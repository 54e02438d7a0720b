#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and any more
# named as arguments (fuzz/run.sh names libFuzzer's runtime), when run as
# root; otherwise names the missing ones and stops.
set -euo pipefail
# GStreamer: the element's build (the -dev packages), the elements its tests
# and the README's pipelines use (-base, -good: wavparse, -bad: the muxers,
# -ugly: x264enc, -libav: avenc_mp2) and gst-launch-1.0 (-tools).
gstreamer=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools)
# clang-format-14 is Debian 12's: the layout scripts/format.sh makes and
# checks is that version's (versions format differently).
packages=(cmake g++ clang clang-format-14 make pkg-config libgtest-dev libmpg123-dev libsndfile1-dev libsoxr-dev madplay ffmpeg opus-tools twolame
  sox python3-numpy python3-mido espeak-ng fluidsynth fluid-soundfont-gm groff-base "${gstreamer[@]}" "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "lyraenc needs these Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
