#!/usr/bin/env bash
# Makes the Debian package with cpack into a scratch folder and checks it:
# its name and control fields, that Depends names the packages of the
# system libraries our programs link and no development package, that it
# holds the programs, libraries and the files for desktops under /usr with
# the links in /usr/bin and the desktop file naming the installed places,
# that klangor-cli converts and klangor answers --version from the unpacked
# package, and that apt would install it.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
# The programs' folder below /usr: lib/klangor unless configured otherwise.
dir=$(sed -n 's/^KLANGOR_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >cpack.log 2>&1) ||
  { echo "cpack failed:"; cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/package/*.deb)
[ ${#debs[@]} = 1 ] && [ "$(basename "${debs[0]}")" = "klangor_${version}_${arch}.deb" ] ||
  { echo "cpack made: ${debs[*]##*/}"; exit 1; }
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
while IFS='|' read -r name want; do
  [ "$(field "$name")" = "$want" ] || { echo "$name: '$(field "$name")', not '$want'"; exit 1; }
done <<EOF
Package|klangor
Version|$version
Architecture|$arch
Section|sound
Homepage|https://github.com/vostrel/klangor
EOF
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || { echo "Maintainer: $(field Maintainer)"; exit 1; }
[[ $(field Description) == *klangor-cli* ]] || { echo "Description: $(field Description)"; exit 1; }

# Depends: package names alone, one a line.
depends=$(field Depends | tr ',|' '\n' | sed 's/(.*)//; s/[[:space:]]//g' | sed '/^$/d' | sort -u)
for want in 'libavcodec[0-9]+' 'libavformat[0-9]+' 'libqt6widgets6' 'libqt6network6' 'libmp3lame0' \
  'libebur128-1' 'libc6'; do
  grep -Eqx "$want" <<<"$depends" || { echo "Depends lacks $want: $(field Depends)"; exit 1; }
done
while read -r package; do
  case $package in
    *-dev | build-essential | gcc* | g++* | cpp* | clang* | cmake* | ninja-build | pkg-config | binutils | libgtest* | klangor*)
      echo "Depends names $package: $(field Depends)"; exit 1 ;;
  esac
done <<<"$depends"

# The package's files, all below /usr.
dpkg-deb -c "$deb" | awk '{ print $6 (NF > 6 ? " " $7 " " $8 : "") }' >"$scratch/contents"
if grep -v '^\./usr/' "$scratch/contents" | grep -vqx '\./'; then
  echo "files outside /usr:"; grep -v '^\./usr/' "$scratch/contents"; exit 1
fi
for program in klangor klangor-cli klangor-send; do
  grep -qxF "./usr/bin/$program -> /usr/$dir/$program" "$scratch/contents" ||
    { echo "no link /usr/bin/$program -> /usr/$dir/$program"; grep "bin/" "$scratch/contents"; exit 1; }
done
for file in "$dir/klangor" "$dir/klangor-cli" "$dir/klangor-send" "$dir/bass-towav" "$dir/Encoders/" \
  share/applications/klangor.desktop share/icons/hicolor/scalable/apps/klangor.svg \
  share/metainfo/io.github.vostrel.Klangor.metainfo.xml share/man/man1/klangor.1 \
  share/man/man1/klangor-cli.1 share/man/man1/klangor-send.1 share/bash-completion/completions/klangor-cli \
  share/doc/klangor/LICENSE share/doc/klangor/THIRD-PARTY-NOTICES.md share/doc/klangor/copyright \
  $(cd "$build/bin" && printf "$dir/%s " lib*.so); do
  grep -qxF "./usr/$file" "$scratch/contents" || { echo "the package lacks /usr/$file"; exit 1; }
done

dpkg-deb -x "$deb" "$scratch/root"
folder="$scratch/root/usr/$dir"
grep -qxF "Exec=/usr/$dir/klangor-send %F" "$scratch/root/usr/share/applications/klangor.desktop" ||
  { echo "wrong Exec line:"; grep Exec "$scratch/root/usr/share/applications/klangor.desktop"; exit 1; }
grep -q "^License: GPL-3.0-or-later" "$scratch/root/usr/share/doc/klangor/copyright" ||
  { echo "the copyright file names no licence"; exit 1; }
# Stripped: no debugging sections are shipped.
for elf in "$folder/klangor-cli" "$folder/libWavorin.so"; do
  sections=$(readelf -S "$elf")
  if grep -q '\.debug_' <<<"$sections"; then echo "$(basename "$elf") is not stripped"; exit 1; fi
done

# Every system library a program or library of ours needs comes from a
# package Depends names (our own libraries come from the package's folder).
declare -A checked
for elf in "$folder"/klangor "$folder"/klangor-cli "$folder"/klangor-send "$folder"/bass-towav "$folder"/lib*.so; do
  linked=$(ldd "$elf")
  if grep -q "not found" <<<"$linked"; then echo "$(basename "$elf") misses libraries:"; echo "$linked"; exit 1; fi
  dynamic=$(readelf -d "$elf")
  for needed in $(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic"); do
    # "name => path (address)", or "path (address)" for the dynamic loader.
    path=$(awk -v n="$needed" '$1 == n && $2 == "=>" { print $3 }
      substr($1, length($1) - length(n)) == "/" n { print $1 }' <<<"$linked")
    [ -n "$path" ] || { echo "$(basename "$elf"): ldd does not name $needed"; exit 1; }
    [ "$(dirname "$path")" != "$folder" ] && [ -z "${checked[$path]:-}" ] || continue
    checked[$path]=1
    # dpkg knows a file by the path its package gives (/lib or /usr/lib).
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null ||
      dpkg -S "$(realpath "$path")" 2>/dev/null) || { echo "no package holds $path"; exit 1; }
    owner=${owner%%:*}
    grep -qx "$owner" <<<"$depends" ||
      { echo "$(basename "$elf") needs $needed of $owner, which Depends lacks: $(field Depends)"; exit 1; }
  done
done

# Runs from the unpacked package: klangor-cli converts, klangor answers
# --version without a display.
grep -q "libbass.so => $folder/libbass.so" <<<"$(ldd "$folder/klangor-cli")" ||
  { echo "libbass.so not taken from the package's folder"; exit 1; }
sox -n -r 44100 -c 2 -b 16 "$scratch/in.wav" synth 0.3 sine 440
"$folder/klangor-cli" --format flac "$scratch/in.wav" -o "$scratch/out" >/dev/null
[ "$(ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 "$scratch/out/in.flac")" = flac,2 ] ||
  { echo "the packaged klangor-cli did not convert"; exit 1; }
got=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$folder/klangor" --version) ||
  { echo "klangor --version failed"; exit 1; }
[ "$got" = "klangor $version" ] || { echo "klangor --version said: $got"; exit 1; }

# apt takes it, and would install it and nothing else: its dependencies are
# satisfied by what the build machine has.
if ! apt=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1); then
  echo "apt-get refused the package:"; echo "$apt"; exit 1
fi
changes=$(grep -E '^(Inst|Remv) ' <<<"$apt" || true)
[ "$changes" = "Inst klangor ($version local-deb [$arch])" ] ||
  { echo "apt-get would not install just klangor $version:"; echo "$apt"; exit 1; }
echo "deb ok: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
