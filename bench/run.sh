#!/usr/bin/env bash
# Runs the benchmarks on generated material:
#   bench/run.sh           10-minute 44.1 kHz stereo FLAC, speed against ffmpeg
#   bench/run.sh --long    also a 2-hour FLAC, for the memory ceiling
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
work=${BENCH_DIR:-/tmp/klangor-bench}
mkdir -p "$work"

make_flac() { # seconds, file
  [ -f "$2" ] || sox -n -r 44100 -c 2 -b 16 "$2" synth "$1" pinknoise vol 0.3 synth "$1" sine mix 200-4000
}

make_flac 600 "$work/ten-minutes.flac"
build/bench/decode_bench "$work/ten-minutes.flac" 3
build/bench/engine_bench build/bin/libWavorin.so "$work/ten-minutes.flac" "$work" 3
build/bench/encoder_bench build/bin/libWavorin.so "$work/ten-minutes.flac" "$work" 3
build/bench/cancel_bench build/bin/libWavorin.so "$work/ten-minutes.flac" "$work"

if [ "${1:-}" = "--long" ]; then
  make_flac 7200 "$work/two-hours.flac"
  build/bench/decode_bench "$work/two-hours.flac" 1
fi
build/bench/tag_bench "$work"
build/bench/vorbis_tag_bench "$work"
bash bench/cli_bench.sh "$work"
bash bench/cue_bench.sh "$work"
bash bench/library_bench.sh "$work"
build/bench/window_bench "$work/cli/Album/CD1"
