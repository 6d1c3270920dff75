#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the benchmarks need.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format clang libclang-rt-14-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev libsoxr-dev
  zlib1g-dev
  libflac-dev libmp3lame-dev libopusenc-dev libopus-dev libvorbis-dev libogg-dev
  libebur128-dev
  libgtest-dev
  # the window: Qt 6 Widgets, its offscreen platform for the tests, and the font it uses
  qt6-base-dev libgl-dev qt6-qpa-plugins fonts-dejavu-core xvfb xauth
  # tests and benchmarks: reference tools that make fixtures and check our output
  ffmpeg sox flac lame vorbis-tools opus-tools musepack-tools wavpack hyperfine
  # independent tag readers and writers; TagLib for the tag benchmark
  python3-mutagen eyed3 libtag1-dev atomicparsley libimage-exiftool-perl mediainfo
  # checks of the desktop file and the AppStream metainfo
  desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
