#!/usr/bin/env bash
# klangor-cli on an album tree of 40 FLAC files (30 s each, in two CD
# folders) to MP3 320 kbit/s: one file at a time, two at a time, and ffmpeg
# run two files at a time through xargs -P2 on the same files (48 kHz, as
# the engine's MP3 output). Prints the wall times and the ratios.
#   bench/cli_bench.sh [WORK_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$PWD/build/bin/klangor-cli
work=${1:-/tmp/klangor-bench}/cli
album="$work/Album"
if [ ! -f "$album/CD2/t40.flac" ]; then
  mkdir -p "$album/CD1" "$album/CD2"
  sox -n -r 44100 -c 2 -b 16 "$work/track.flac" synth 30 pinknoise vol 0.3 synth 30 sine mix 200-4000
  for i in $(seq 1 40); do
    cd_folder=CD$(( (i - 1) / 20 + 1 ))
    cp "$work/track.flac" "$album/$cd_folder/t$i.flac"
  done
fi

# shellcheck source=bench/seconds.sh
source bench/seconds.sh

best() { # runs command...: the best of several runs
  local runs=$1 best=999999 t
  shift
  for _ in $(seq "$runs"); do
    rm -rf "$work/Album.mp3" "$work/ffmpeg"
    t=$(seconds "$@")
    best=$(python3 -c "print(min($t, $best))")
  done
  echo "$best"
}

ffmpeg_p2() {
  mkdir -p "$work/ffmpeg"
  find "$album" -name '*.flac' -print0 |
    xargs -0 -P2 -I{} sh -c 'ffmpeg -nostdin -v error -y -i "$1" -ar 48000 -c:a libmp3lame -b:a 320k "$2/$(basename "$1" .flac).mp3"' _ {} "$work/ffmpeg"
}

j1=$(best 2 "$cli" -j 1 "$album")
j2=$(best 2 "$cli" -j 2 "$album")
ff=$(best 2 ffmpeg_p2)
printf '%-40s %8.2f s\n' "klangor-cli -j 1" "$j1" "klangor-cli -j 2" "$j2" "ffmpeg, two at a time (xargs -P2)" "$ff"
printf '%-40s %8.2f\n' "-j 2 / -j 1" "$(python3 -c "print($j2 / $j1)")" \
  "-j 2 / ffmpeg -P2" "$(python3 -c "print($j2 / $ff)")"

# Start-up: one half-second file, where the program's own start and the
# engine's loading are most of the time.
short="$work/half-second.flac"
[ -f "$short" ] || sox -n -r 44100 -c 2 -b 16 "$short" synth 0.5 sine 440
start_cli() { rm -rf "$work/short-out"; "$cli" -o "$work/short-out" "$short"; }
start_ffmpeg() { ffmpeg -nostdin -v error -y -i "$short" -ar 48000 -c:a libmp3lame -b:a 320k "$work/half-second.mp3"; }
sc=$(best 5 start_cli)
sf=$(best 5 start_ffmpeg)
printf '%-40s %8.3f s\n' "klangor-cli, one 0.5 s file" "$sc" "ffmpeg, the same file" "$sf"
