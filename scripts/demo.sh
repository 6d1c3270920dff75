#!/usr/bin/env bash
# Installs what is needed, builds, then decodes a generated FLAC sample to WAV
# through the audio layer (resampled to 48 kHz on the way).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
out=${1:-demo}
mkdir -p "$out"
sox -n -r 44100 -c 2 -b 24 "$out/sample.flac" synth 5 sine 220-880 sine 330 fade 0.1 5 0.5
build/bin/bass-towav "$out/sample.flac" "$out/sample-48k.wav" --rate 48000
ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bits_per_sample,duration \
  -of default=noprint_wrappers=1 "$out/sample-48k.wav"
