#!/usr/bin/env bash
# Takes the README's pictures of the window under Xvfb, with two sample
# inputs, at 100 % and 200 %, in light and dark colours:
# docs/klangor-window{,-dark}{,-200}.png.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Album" docs
sox -n -r 44100 -c 2 -b 16 "$work/Album/01 Intro.flac" synth 205.12 sine 440 vol 0.2
cp "$work/Album/01 Intro.flac" "$work/Album/02 Theme.flac"
for scale in 1 2; do
  for theme in light dark; do
    name=docs/klangor-window
    options=()
    if [ $theme = dark ]; then name+=-dark; options+=(--dark); fi
    if [ $scale = 2 ]; then name+=-200; fi
    name+=.png
    XDG_RUNTIME_DIR=$work QT_SCALE_FACTOR=$scale xvfb-run -a -s "-screen 0 2048x1536x24 -dpi 96" \
      build/tests/klangor_window_shot "${options[@]}" "$name" \
      "$work/Album/01 Intro.flac" "$work/Album/02 Theme.flac"
    echo "wrote $name"
  done
done
