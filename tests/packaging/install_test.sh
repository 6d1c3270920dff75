#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the installed
# programs find their libraries in their own folder, that klangor-cli
# converts from there, and that the desktop file runs klangor-send by its
# installed absolute path.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR="$scratch/root" cmake --install "$build" --prefix /opt/klangor >/dev/null
folder="$scratch/root/opt/klangor/lib/klangor"

for program in klangor klangor-cli klangor-send; do
  [ -x "$folder/$program" ] || { echo "missing $program"; exit 1; }
  if grep -q "not found" <<<"$(ldd "$folder/$program")"; then
    echo "$program misses libraries:"; ldd "$folder/$program"; exit 1
  fi
done
[ -d "$folder/Encoders" ] || { echo "no Encoders folder"; exit 1; }
# Every library the build made is there, and resolves from that folder.
for library in "$build"/bin/lib*.so; do
  [ -f "$folder/$(basename "$library")" ] || { echo "missing $(basename "$library")"; exit 1; }
done
# (ldd's output is read whole: with pipefail, grep -q stopping early would
# fail the pipe.)
linked=$(ldd "$folder/klangor-cli")
grep -q "libbass.so => $folder/libbass.so" <<<"$linked" ||
  { echo "libbass.so not taken from the program's folder"; exit 1; }

sox -n -r 44100 -c 1 -b 16 "$scratch/in.wav" synth 0.3 sine 440
"$folder/klangor-cli" --format flac "$scratch/in.wav" -o "$scratch/out" >/dev/null
[ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$scratch/out/in.flac")" = flac ] ||
  { echo "the installed klangor-cli did not convert"; exit 1; }

desktop="$scratch/root/opt/klangor/share/applications/klangor.desktop"
grep -qx "Exec=/opt/klangor/lib/klangor/klangor-send %F" "$desktop" ||
  { echo "wrong Exec line:"; grep Exec "$desktop"; exit 1; }
grep -q "^MimeType=.*audio/flac;.*inode/directory;" "$desktop" || { echo "wrong MimeType"; exit 1; }
echo "install ok"
