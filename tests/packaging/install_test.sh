#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the installed
# programs find their libraries in their own folder, that klangor-cli
# converts from there, that the desktop file runs klangor-send by its
# installed absolute path, that the manual pages, the bash completion, the
# licence and the notices are there and sound, and that --help and --version
# need no display.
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

# Answered before any window: with no display, an attempt at one would fail.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
while IFS='|' read -r want program option; do
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$folder/$program" "$option") ||
    { echo "$program $option failed"; exit 1; }
  [ "${got%%$'\n'*}" = "$want" ] || { echo "$program $option said: $got"; exit 1; }
done <<EOF
usage: klangor [PATH...]|klangor|--help
klangor $version|klangor|--version
klangor $version|klangor|-V
usage: klangor-send PATH...|klangor-send|-h
klangor-send $version|klangor-send|--version
bass-towav $version|bass-towav|--version
EOF
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$folder/klangor" --bogus 2>"$scratch/said" ||
  status=$?
if [ "$status" != 2 ] ||
  ! grep -qx "klangor: unknown option: --bogus (try --help)" "$scratch/said"; then
  echo "klangor --bogus: status $status"; cat "$scratch/said"; exit 1
fi

share="$scratch/root/opt/klangor/share"
for page in klangor klangor-cli klangor-send; do
  file="$share/man/man1/$page.1"
  [ -f "$file" ] || { echo "missing $page.1"; exit 1; }
  if ! warnings=$(MANWIDTH=80 man --warnings=w -l "$file" 2>&1 >/dev/null) ||
    [ -n "$warnings" ]; then
    echo "$page.1 does not render cleanly:"; echo "$warnings"; exit 1
  fi
done

for doc in LICENSE THIRD-PARTY-NOTICES.md README.md; do
  [ -s "$share/doc/klangor/$doc" ] || { echo "missing doc/klangor/$doc"; exit 1; }
done
grep -q "GNU GENERAL PUBLIC LICENSE" "$share/doc/klangor/LICENSE" || { echo "LICENSE is not the GPL"; exit 1; }

# What desktops and software centres read passes their own checks.
desktop-file-validate "$share/applications/klangor.desktop" ||
  { echo "the desktop file does not validate"; exit 1; }
appstreamcli validate --no-net "$share/metainfo/io.github.vostrel.Klangor.metainfo.xml" ||
  { echo "the AppStream metainfo does not validate"; exit 1; }
grep -q "version=\"$("$folder/klangor-cli" --version | cut -d' ' -f2)\"" \
  "$share/metainfo/io.github.vostrel.Klangor.metainfo.xml" ||
  { echo "the metainfo names another version"; exit 1; }

completion="$share/bash-completion/completions/klangor-cli"
[ -f "$completion" ] || { echo "missing the bash completion"; exit 1; }
bash -n "$completion" || { echo "the bash completion does not parse"; exit 1; }
# What it offers for the last word (bash-completion itself not loaded).
mkdir "$scratch/Album" && touch "$scratch/Alpha.wav"
while IFS='|' read -r want words; do
  # shellcheck disable=SC2086 # the words are split on purpose
  got=$(cd "$scratch" && bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
          _klangor_cli 2>/dev/null; echo "${COMPREPLY[*]}"' _ "$completion" klangor-cli $words)
  [ "$got" = "$want" ] || { echo "completing '$words' gave '$got'"; exit 1; }
done <<'EOF'
flac|--format fl
flac|-f = FL
320|--bitrate 32
int16|--resolution int1
--tags-verbatim|-n --tags
Album|-o Al
Album Alpha.wav|-j 2 Al
album|--replaygain AL
--delete-orphans|--update --del
EOF
# Every long option --help names is offered.
for option in $("$folder/klangor-cli" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
  got=$(cd "$scratch" && bash -c 'source "$1"; COMP_WORDS=(klangor-cli "$2"); COMP_CWORD=1
        _klangor_cli 2>/dev/null; echo " ${COMPREPLY[*]} "' _ "$completion" "$option")
  [[ $got == *" $option "* ]] || { echo "the completion lacks $option"; exit 1; }
done
echo "install ok"
