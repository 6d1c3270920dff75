#!/usr/bin/env bash
# Takes the README's picture of the window under Xvfb, with two sample
# inputs: docs/klangor-window.png.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Album" docs
sox -n -r 44100 -c 2 -b 16 "$work/Album/01 Intro.flac" synth 205.12 sine 440 vol 0.2
cp "$work/Album/01 Intro.flac" "$work/Album/02 Theme.flac"
XDG_RUNTIME_DIR=$work xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  build/tests/klangor_window_shot docs/klangor-window.png "$work/Album/01 Intro.flac" "$work/Album/02 Theme.flac"
echo "wrote docs/klangor-window.png"
