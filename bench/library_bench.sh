#!/usr/bin/env bash
# klangor-cli over a generated library of 1,000 short FLAC files (2 s each,
# 50 albums of 20 tracks under 10 artists) to MP3 320 kbit/s: one file at a
# time against two at a time, two at a time against ffmpeg run two files at
# a time through xargs -P2, and a mirror run (--update) over the unchanged
# library against the full run. Prints the wall times and the ratios.
#   bench/library_bench.sh [WORK_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$PWD/build/bin/klangor-cli
work=${1:-/tmp/klangor-bench}/library
lib="$work/Music"
if [ ! -f "$lib/artist10/album5/t20.flac" ]; then
  mkdir -p "$work"
  sox -n -r 44100 -c 2 -b 16 "$work/track.flac" synth 2 pinknoise vol 0.3 synth 2 sine mix 200-4000
  for a in $(seq 1 10); do
    for b in $(seq 1 5); do
      mkdir -p "$lib/artist$a/album$b"
      for t in $(seq 1 20); do cp "$work/track.flac" "$lib/artist$a/album$b/t$t.flac"; done
    done
  done
fi

# shellcheck source=bench/seconds.sh
source bench/seconds.sh

best() { # runs command...: the best of several runs, each into an empty folder
  local runs=$1 best=999999 t
  shift
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" "$work/ffmpeg"
    t=$(seconds "$@")
    best=$(python3 -c "print(min($t, $best))")
  done
  echo "$best"
}

ffmpeg_p2() {
  (cd "$lib" && find . -name '*.flac' -print0) |
    xargs -0 -P2 -I{} sh -c 'mkdir -p "$(dirname "$2/$1")" && ffmpeg -nostdin -v error -y -i "$3/$1" -ar 48000 -c:a libmp3lame -b:a 320k "$2/${1%.flac}.mp3"' _ {} "$work/ffmpeg" "$lib"
}

j1=$(best 2 "$cli" -q -j 1 "$lib" -o "$work/out")
j2=$(best 2 "$cli" -q -j 2 "$lib" -o "$work/out")
ff=$(best 2 ffmpeg_p2)
# The mirror run goes over what a full run left.
rm -rf "$work/out"
"$cli" -q -j 2 "$lib" -o "$work/out"
update=999999
for _ in 1 2 3; do
  t=$(seconds "$cli" -q --update "$lib" -o "$work/out")
  update=$(python3 -c "print(min($t, $update))")
done
printf '%-42s %8.2f s\n' "klangor-cli -j 1, 1,000 files" "$j1" "klangor-cli -j 2" "$j2" \
  "ffmpeg, two at a time (xargs -P2)" "$ff" "klangor-cli --update, nothing changed" "$update"
printf '%-42s %8.3f\n' "-j 2 / -j 1" "$(python3 -c "print($j2 / $j1)")" \
  "-j 2 / ffmpeg -P2" "$(python3 -c "print($j2 / $ff)")" \
  "--update / full run (-j 2)" "$(python3 -c "print($update / $j2)")"
