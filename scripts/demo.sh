#!/usr/bin/env bash
# Installs what is needed, builds, then converts a generated sample album
# (FLAC files with tags, one in a sub-folder) to MP3 with klangor-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
out=${1:-demo}
album="$out/Sample Album"
mkdir -p "$album/CD2"
n=0
for f in "$album/01 Intro" "$album/02 Theme" "$album/CD2/03 Coda"; do
  n=$((n + 1))
  sox -n -r 44100 -c 2 -b 24 "$f.flac" synth 5 sine $((200 * n))-880 sine 330 fade 0.1 5 0.5
  metaflac --set-tag="TITLE=${f##*/}" --set-tag="ARTIST=Klangor" --set-tag="ALBUM=Sample Album" \
    --set-tag="TRACKNUMBER=$n" "$f.flac"
done
rm -rf "$out/Sample Album.mp3"
build/bin/klangor-cli --format mp3 --bitrate 192 "$album"
ffprobe -v error -show_entries stream=codec_name,sample_rate,bit_rate:format_tags=title,track \
  -of compact=p=0 "$out/Sample Album.mp3/CD2/03 Coda.mp3"
