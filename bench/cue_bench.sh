#!/usr/bin/env bash
# An album image of 60 minutes (FLAC, one file) with a sheet of 15 tracks:
# klangor-cli splitting it into 15 FLAC tracks two at a time, against
# converting the image once, one file at a time. Each track decodes only its
# own part of the image, so the split should cost no more than the whole.
# Prints both wall times (best of three) and their ratio.
#   bench/cue_bench.sh [WORK_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$PWD/build/bin/klangor-cli
work=${1:-/tmp/klangor-bench}/cue
mkdir -p "$work"
if [ ! -f "$work/image.flac" ]; then
  sox -n -r 44100 -c 2 -b 16 "$work/image.wav" synth 3600 pinknoise vol 0.3 synth 3600 sine mix 200-4000
  flac -s --best "$work/image.wav" -o "$work/image.flac"
  rm "$work/image.wav"
fi
{
  echo 'PERFORMER "Bench"'
  echo 'TITLE "Image"'
  echo 'FILE "image.flac" WAVE'
  for t in $(seq 1 15); do
    printf '  TRACK %02d AUDIO\n    TITLE "Track %d"\n    INDEX 01 %02d:00:00\n' "$t" "$t" $(( (t - 1) * 4 ))
  done
} > "$work/image.cue"

# shellcheck source=bench/seconds.sh
source bench/seconds.sh

best() { # command...: the best of three runs
  local best=999999 t
  for _ in 1 2 3; do
    rm -rf "$work/out"
    t=$(seconds "$@")
    best=$(python3 -c "print(min($t, $best))")
  done
  echo "$best"
}

split=$(best "$cli" -q -j 2 -f flac "$work/image.cue" -o "$work/out")
whole=$(best "$cli" -q -j 1 -f flac "$work/image.flac" -o "$work/out")
printf '%-44s %8.2f s\n' "15 tracks out of the image, -j 2" "$split"
printf '%-44s %8.2f s\n' "the image whole, -j 1" "$whole"
printf '%-44s %8.3f\n' "split / whole" "$(python3 -c "print($split / $whole)")"
