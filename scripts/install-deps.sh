#!/usr/bin/env bash
# Installs the Debian 12 packages that one or more of these need:
#   build   compiling (with the test programs, which are built by default),
#           the fuzz targets, and the Debian package (cpack -G DEB)
#   test    running the test suite: the tools that make fixtures and check
#           our output, the window's offscreen and X platforms
#   bench   the tools the benchmarks run (bench/run.sh builds too: give build
#           as well)
#   all     all three
#   scripts/install-deps.sh [build|test|bench|all]...   (default: build test)
set -euo pipefail

build=(
  build-essential cmake ninja-build pkg-config
  # the fuzz targets and the sanitizer build in CI; clang-format for the sources
  clang libclang-rt-14-dev clang-format
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev libsoxr-dev
  zlib1g-dev
  libflac-dev libmp3lame-dev libopusenc-dev libopus-dev libvorbis-dev libogg-dev
  libebur128-dev
  libgtest-dev
  # the window: Qt 6 Widgets, and Qt's translation tools for its catalogues
  qt6-base-dev libgl-dev qt6-tools-dev qt6-l10n-tools
  # the Debian package: dpkg-shlibdeps for its Depends, file to find what to strip and scan
  dpkg-dev file
)
test=(
  # the window's offscreen platform, the font it uses, a real X server, and
  # Qt's own translations (the German test checks its OK and Cancel)
  qt6-qpa-plugins fonts-dejavu-core xvfb xauth qt6-translations-l10n
  # reference tools that make fixtures and check our output
  ffmpeg sox flac lame vorbis-tools opus-tools musepack-tools wavpack
  # cue sheets: cuetools' split points and shntool's splitting to check ours against
  cuetools shntool
  # independent tag readers and writers
  python3-mutagen eyed3 atomicparsley libimage-exiftool-perl mediainfo
  # checks of the manual pages, the desktop file and the AppStream metainfo
  man-db desktop-file-utils appstream
)
bench=(
  # the reference encoders and tag tools the benchmarks time ours against
  ffmpeg sox flac lame vorbis-tools opus-tools wavpack python3-mutagen qt6-qpa-plugins
  # TagLib for the tag benchmark (taglib_tags is built when it is there)
  libtag1-dev hyperfine
)

[ $# -gt 0 ] || set -- build test
packages=()
for group in "$@"; do
  case $group in
    build) packages+=("${build[@]}") ;;
    test) packages+=("${test[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    all) packages+=("${build[@]}" "${test[@]}" "${bench[@]}") ;;
    *) echo "usage: $0 [build|test|bench|all]..." >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present ($*)"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
