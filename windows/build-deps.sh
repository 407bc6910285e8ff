#!/bin/sh
# Cross-builds the libraries Vocix needs on Windows from Debian's own source
# packages (apt-get source) with mingw-w64, into a cache outside the clone:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vocix-windows/<key>
# where <key> is a hash of the source versions, the compiler and this script,
# so a later build reuses what an earlier one made. Prints that folder on
# standard output; progress goes to standard error, each library's build log
# to <folder>.log/.
#
# What is built, each as small as Vocix allows (shared DLLs; no programs, docs,
# tests or examples):
#   SDL2; SDL2_image with its built-in JPEG and PNG (the window's icon) loader,
#   stb_image; SDL2_mixer with
#   its built-in WAV and MP3 (dr_mp3) decoders; FreeType (with mingw-w64's zlib)
#   and SDL2_ttf; libFLAC; libcurl over Schannel, Windows' own TLS;
#   LAME's MP3 encoder (static); espeak-ng 1.52 as a DLL, from Debian 13's
#   source package, with its Mandarin voice's data compiled from the same
#   source by a native build of it (<folder>/share/espeak-ng-data);
#   OpenCC 1.1.8 (static, with marisa) from PyPI's OpenCC source distribution,
#   which holds its whole source (scripts/opencc-source.sh), and its s2tw
#   dictionaries made by a native build of it (<folder>/share/opencc);
#   GoogleTest (static) from /usr/src/googletest for the cross-built unit tests;
#   nlohmann-json's headers copied from the Linux package.
# The licence texts of everything that ends up in the zip go to <folder>/licenses,
# the source package espeak-ng is built from to <folder>/source.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
toolchain="$here/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
sources="libsdl2 libsdl2-image libsdl2-mixer libsdl2-ttf freetype flac curl lame"
# espeak-ng: Debian 12's source package cannot be had, Debian 13's can. Its
# version, its release and the sha256 of its upstream tarball, checked.
espeak_version=1.52.0+dfsg-5
espeak_suite=trixie
espeak_orig_sha256=d2a886bae3547a15c52801cb37e415230834a7ee7f9a57352b98d60454d97cea

say() { echo "build-deps: $*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The machine's package sources may list binary packages only. Adds a
# source-package entry for every mirror and suite already listed, and one for
# espeak-ng's release on the mirror of the machine's own release (in a file of
# its own; nothing else is changed), then reads the package lists again.
ensure_source_entries() {
  has_source() { apt-get source --print-uris -qq "$1" 2>/dev/null | grep -q "\.dsc'"; }
  has_source libsdl2 && has_source "espeak-ng=$espeak_version" && return 0
  say "adding source-package entries for the package sources in use and for $espeak_suite"
  release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  deb822=$(for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$(basename "$f")" != vocix-deb-src.sources ] && cat "$f" && echo
    done | awk -v release="$release" -v extra="$espeak_suite" '
      function stanza(suites) {
        printf "Types: deb-src\nURIs: %s\nSuites: %s\n", uris, suites
        if (components != "") printf "Components: %s\n", components
        if (signed != "") printf "Signed-By: %s\n", signed
        print ""
      }
      # One deb-src stanza for each enabled stanza that lists binary packages;
      # where that is the machine release itself, one for espeak-ng'"'"'s too.
      function flush() {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no" && uris != "") {
          stanza(suites)
          if (release != "" && (" " suites " ") ~ (" " release " ")) stanza(extra)
        }
        types = uris = suites = components = signed = enabled = last = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (last == "signed-by") signed = signed "\n" $0; next }
      {
        key = tolower($1); sub(/:$/, "", key); last = key
        value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        if (key == "types") types = value
        else if (key == "uris") uris = value
        else if (key == "suites") suites = value
        else if (key == "components") components = value
        else if (key == "signed-by") signed = value
        else if (key == "enabled") enabled = tolower(value)
      }
      END { flush() }')
  oneline=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -n 's/^[ \t]*deb[ \t]/deb-src /p' |
    awk -v release="$release" -v extra="$espeak_suite" '
      { print }
      # deb-src [options] URI suite components: the machine release gets espeak-ng'"'"'s beside it.
      release != "" { for (i = 2; i < NF; ++i) if ($i == release && $(i - 1) !~ /^\[/) { $i = extra; print; break } }')
  [ -n "$deb822$oneline" ] || { say "no package sources found in /etc/apt"; exit 1; }
  [ -z "$deb822" ] || printf '%s\n' "$deb822" | as_root tee /etc/apt/sources.list.d/vocix-deb-src.sources >/dev/null
  [ -z "$oneline" ] || printf '%s\n' "$oneline" | as_root tee /etc/apt/sources.list.d/vocix-deb-src.list >/dev/null
  as_root apt-get update -qq >&2
}

ensure_source_entries

# The newest version of each source package in the machine's own suites:
# espeak-ng's newer release is listed for espeak-ng alone. One look at the
# package lists for all of them.
candidates=$(apt-cache madison $sources | awk -F '|' -v release="$espeak_suite" '
  $3 ~ / Sources *$/ && $3 !~ (" " release "[/-]") { gsub(/ /, "", $1); gsub(/ /, "", $2); print $1, $2 }')
versions=""
for s in $sources; do
  v=""
  for candidate in $(printf '%s\n' "$candidates" | awk -v name="$s" '$1 == name { print $2 }'); do
    if [ -z "$v" ] || dpkg --compare-versions "$candidate" gt "$v"; then v=$candidate; fi
  done
  [ -n "$v" ] || { say "no source package $s"; exit 1; }
  versions="$versions $s=$v"
done
versions="$versions espeak-ng=$espeak_version"
package_version() { dpkg-query -W -f='${Version}' "$1"; }
key_text="$versions
gcc $($triple-gcc-posix -dumpfullversion) mingw-w64 $(package_version mingw-w64-x86-64-dev)
zlib $(package_version libz-mingw-w64-dev) googletest $(package_version googletest)
nlohmann-json $(package_version nlohmann-json3-dev) gcc $(gcc -dumpfullversion)
$(cat "$0" "$toolchain" "$here/opencc/CMakeLists.txt" "$here/opencc/opencc_dict.cpp" "$here/../scripts/opencc-source.sh")"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)

cache="${XDG_CACHE_HOME:-$HOME/.cache}/vocix-windows"
prefix="$cache/$key"
# One build at a time: a second one waits, then finds the first one's result.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

say "building into $prefix:$versions"
logs="$prefix.log"
work="$prefix.work"
rm -rf "$prefix" "$logs" "$work"
mkdir -p "$prefix/licenses" "$logs" "$work"

(cd "$work" && for s in $versions; do
  say "fetching source package $s"
  apt-get source -qq "$s" >"$logs/fetch-${s%%=*}.log" 2>&1 || { cat "$logs/fetch-${s%%=*}.log" >&2; exit 1; }
done)

# espeak-ng's source package, checked against the pinned tarball, goes with
# the zip (GPL): the .dsc, the upstream tarball and Debian's changes.
espeak_upstream=${espeak_version%-*}
espeak_orig="$work/espeak-ng_$espeak_upstream.orig.tar.gz"
echo "$espeak_orig_sha256  $espeak_orig" | sha256sum -c --status ||
  { say "$espeak_orig: not the espeak-ng $espeak_upstream tarball this script was written for (sha256)"; exit 1; }
mkdir -p "$prefix/source"
cp "$work/espeak-ng_$espeak_version.dsc" "$espeak_orig" "$work/espeak-ng_$espeak_version.debian.tar.xz" "$prefix/source/"

# OpenCC: PyPI's source distribution (scripts/opencc-source.sh: exact version, sha256 checked).
opencc_tarball=$(sh "$here/../scripts/opencc-source.sh")
mkdir -p "$work/opencc"
tar -xzf "$opencc_tarball" -C "$work/opencc" --strip-components=1

# The unpacked source folder of a source package: <name>-<upstream version>.
source_dir() {
  for s in $versions; do
    [ "${s%%=*}" = "$1" ] || continue
    v=${s#*=}; v=${v#*:}; v=${v%-*}
    [ -d "$work/$1-$v" ] && echo "$work/$1-$v" && return 0
  done
  say "no unpacked source for $1"; exit 1
}

# cmake_build <name> <source folder> <cmake options...>
cmake_build() {
  name=$1 src=$2; shift 2
  say "building $name"
  log="$logs/$name.log"
  {
    cmake -S "$src" -B "$work/build-$name" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVOCIX_WINDOWS_DEPS="$prefix" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_SHARED_LIBS=ON "$@" &&
    cmake --build "$work/build-$name" -j "$jobs" &&
    cmake --install "$work/build-$name"
  } >"$log" 2>&1 || { tail -n 40 "$log" >&2; say "$name failed, whole log in $log"; exit 1; }
}

sdl=$(source_dir libsdl2)
cmake_build SDL2 "$sdl" \
  -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL_TESTS=OFF \
  -DSDL_HAPTIC=OFF -DSDL_JOYSTICK=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF \
  -DSDL_POWER=OFF -DSDL_VULKAN=OFF -DSDL_OPENGLES=OFF -DSDL_CCACHE=OFF
cp "$sdl/LICENSE.txt" "$prefix/licenses/SDL2.txt"

freetype=$(source_dir freetype)
cmake_build freetype "$freetype" \
  -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
cat "$freetype/LICENSE.TXT" "$freetype/docs/FTL.TXT" >"$prefix/licenses/FreeType.txt"

image=$(source_dir libsdl2-image)
cmake_build SDL2_image "$image" \
  -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_TESTS=OFF -DSDL2IMAGE_VENDORED=OFF \
  -DSDL2IMAGE_BACKEND_STB=ON -DSDL2IMAGE_BACKEND_WIC=OFF \
  -DSDL2IMAGE_JPG=ON -DSDL2IMAGE_JPG_SAVE=OFF -DSDL2IMAGE_PNG=ON -DSDL2IMAGE_PNG_SAVE=OFF \
  -DSDL2IMAGE_AVIF=OFF -DSDL2IMAGE_BMP=OFF -DSDL2IMAGE_GIF=OFF -DSDL2IMAGE_JXL=OFF \
  -DSDL2IMAGE_LBM=OFF -DSDL2IMAGE_PCX=OFF -DSDL2IMAGE_PNM=OFF \
  -DSDL2IMAGE_QOI=OFF -DSDL2IMAGE_SVG=OFF -DSDL2IMAGE_TGA=OFF -DSDL2IMAGE_TIF=OFF \
  -DSDL2IMAGE_WEBP=OFF -DSDL2IMAGE_XCF=OFF -DSDL2IMAGE_XPM=OFF -DSDL2IMAGE_XV=OFF
cp "$image/LICENSE.txt" "$prefix/licenses/SDL2_image.txt"

mixer=$(source_dir libsdl2-mixer)
cmake_build SDL2_mixer "$mixer" \
  -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_CMD=OFF \
  -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MIDI=OFF \
  -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_VORBIS=OFF \
  -DSDL2MIXER_MP3=ON -DSDL2MIXER_MP3_DRMP3=ON -DSDL2MIXER_MP3_MPG123=OFF \
  -DSDL2MIXER_WAVE=ON
{ cat "$mixer/LICENSE.txt"; echo; echo "dr_mp3:"; cat "$mixer/src/codecs/dr_libs/LICENSE"; } \
  >"$prefix/licenses/SDL2_mixer.txt"

ttf=$(source_dir libsdl2-ttf)
cmake_build SDL2_ttf "$ttf" \
  -DSDL2TTF_SAMPLES=OFF -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=OFF
cp "$ttf/LICENSE.txt" "$prefix/licenses/SDL2_ttf.txt"

flac=$(source_dir flac)
cmake_build FLAC "$flac" \
  -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
  -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF \
  -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
cp "$flac/COPYING.Xiph" "$prefix/licenses/FLAC.txt"

curl=$(source_dir curl)
cmake_build curl "$curl" \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
cp "$curl/COPYING" "$prefix/licenses/curl.txt"

lame=$(source_dir lame)
say "building LAME"
(cd "$lame" &&
  ./configure --host=$triple CC=$triple-gcc-posix --prefix="$prefix" --disable-shared --enable-static \
    --disable-frontend --disable-decoder --disable-maintainer-mode &&
  make -C libmp3lame -j "$jobs" && make -C libmp3lame install && make -C include install) \
  >"$logs/LAME.log" 2>&1 || { tail -n 40 "$logs/LAME.log" >&2; say "LAME failed, whole log in $logs/LAME.log"; exit 1; }
mkdir -p "$prefix/lib/pkgconfig"
cat >"$prefix/lib/pkgconfig/lame.pc" <<EOF
prefix=$prefix
Name: lame
Description: LAME's MP3 encoder, static
Version: ${lame#*lame-}
Libs: -L\${prefix}/lib -lmp3lame
Cflags: -I\${prefix}/include
EOF
cp "$lame/COPYING" "$prefix/licenses/LAME.txt"

# espeak-ng: the library cross-built as a DLL without its programs, in
# synchronous mode only, and without sonic, pcaudio, MBROLA or speech-player;
# sonic is named found, so that its CMake does not clone it from the network.
espeak=$(source_dir espeak-ng)
espeak_options="-DUSE_LIBSONIC=OFF -DSONIC_LIB=unused -DSONIC_INC=unused -DUSE_LIBPCAUDIO=OFF
  -DUSE_MBROLA=OFF -DUSE_ASYNC=OFF -DUSE_SPEECHPLAYER=OFF -DBUILD_TESTING=OFF"
say "building espeak-ng"
{
  # shellcheck disable=SC2086
  cmake -S "$espeak" -B "$work/build-espeak-ng" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON $espeak_options &&
  cmake --build "$work/build-espeak-ng" -j "$jobs" --target espeak-ng &&
  mkdir -p "$prefix/bin" "$prefix/include" &&
  cp "$work/build-espeak-ng/src/libespeak-ng.dll" "$prefix/bin/" &&
  cp "$work/build-espeak-ng/src/libespeak-ng/libespeak-ng.dll.a" "$prefix/lib/" &&
  cp -r "$espeak/src/include/espeak-ng" "$prefix/include/" &&
  sed "s|^prefix=.*|prefix=$prefix|" "$work/build-espeak-ng/espeak-ng.pc" >"$prefix/lib/pkgconfig/espeak-ng.pc"
} >"$logs/espeak-ng.log" 2>&1 || { tail -n 40 "$logs/espeak-ng.log" >&2; say "espeak-ng failed, whole log in $logs/espeak-ng.log"; exit 1; }

# Its data, compiled from the same source by a native espeak-ng (data of
# another version speaks wrong phonemes without a word), as its own CMake
# does it; of that, only what the Mandarin voice reads: the phonemes, the
# intonations, the Mandarin dictionary (with its extra word list) and the
# English one for Latin words, and the voice file.
say "compiling espeak-ng's data"
data="$work/espeak-data"
{
  # shellcheck disable=SC2086
  cmake -S "$espeak" -B "$work/build-espeak-ng-native" -DCMAKE_BUILD_TYPE=Release $espeak_options &&
  cmake --build "$work/build-espeak-ng-native" -j "$jobs" --target espeak-ng-bin &&
  mkdir -p "$data/espeak-ng-data" "$data/dictsource" &&
  cp -r "$espeak/espeak-ng-data/lang" "$data/espeak-ng-data/" &&
  cp -r "$espeak/phsource" "$data/" &&
  bin="$work/build-espeak-ng-native/src/espeak-ng" &&
  (cd "$data/phsource" &&
    ESPEAK_DATA_PATH="$data" "$bin" --compile-intonations &&
    ESPEAK_DATA_PATH="$data" "$bin" --compile-phonemes) &&
  cp "$espeak/dictsource/cmn_rules" "$espeak/dictsource/cmn_list" "$espeak/dictsource/extra/cmn_listx" \
    "$espeak/dictsource/cmn_emoji" "$espeak/dictsource/en_rules" "$espeak/dictsource/en_list" \
    "$espeak/dictsource/en_emoji" "$data/dictsource/" &&
  (cd "$data/dictsource" &&
    ESPEAK_DATA_PATH="$data" "$bin" --compile=cmn &&
    ESPEAK_DATA_PATH="$data" "$bin" --compile=en)
} >"$logs/espeak-ng-data.log" 2>&1 ||
  { tail -n 40 "$logs/espeak-ng-data.log" >&2; say "espeak-ng's data failed, whole log in $logs/espeak-ng-data.log"; exit 1; }
shipped="$prefix/share/espeak-ng-data"
mkdir -p "$shipped/lang/sit"
for f in phondata phonindex phontab intonations cmn_dict en_dict; do cp "$data/espeak-ng-data/$f" "$shipped/"; done
cp "$data/espeak-ng-data/lang/sit/cmn-Latn-pinyin" "$shipped/lang/sit/"
{ cat "$espeak/COPYING"; for f in COPYING.APACHE COPYING.BSD2 COPYING.UCD; do echo; echo "$f:"; cat "$espeak/$f"; done; } \
  >"$prefix/licenses/espeak-ng.txt"

# OpenCC: the static library (windows/opencc/CMakeLists.txt), cross-built;
# natively, its dictionary tool makes the s2tw dictionaries from their text.
opencc="$work/opencc"
cmake_build OpenCC "$here/opencc" -DOPENCC_SOURCE="$opencc" -DBUILD_SHARED_LIBS=OFF
say "making OpenCC's s2tw dictionaries"
{
  cmake -S "$here/opencc" -B "$work/build-opencc-native" -DOPENCC_SOURCE="$opencc" -DCMAKE_BUILD_TYPE=Release &&
  cmake --build "$work/build-opencc-native" -j "$jobs" --target opencc_dict &&
  mkdir -p "$prefix/share/opencc" &&
  for d in STPhrases STCharacters TWVariants; do
    "$work/build-opencc-native/opencc_dict" "$opencc/data/dictionary/$d.txt" "$prefix/share/opencc/$d.ocd2" || exit 1
  done &&
  cp "$opencc/data/config/s2tw.json" "$prefix/share/opencc/"
} >"$logs/opencc-data.log" 2>&1 ||
  { tail -n 40 "$logs/opencc-data.log" >&2; say "OpenCC's dictionaries failed, whole log in $logs/opencc-data.log"; exit 1; }
cp "$opencc/LICENSE" "$prefix/licenses/OpenCC.txt"
cp "$opencc/deps/marisa-0.2.6/COPYING.md" "$prefix/licenses/marisa.txt"
# rapidjson's licence stands at the head of each of its headers.
sed -n '1,/^$/p' "$opencc/deps/rapidjson-1.1.0/rapidjson/rapidjson.h" >"$prefix/licenses/rapidjson.txt"

cmake_build googletest /usr/src/googletest \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=ON

say "copying nlohmann-json's headers"
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$prefix/licenses/nlohmann-json.txt"

# The libraries' DLLs lose their symbols: they make half their size.
find "$prefix/bin" -name '*.dll' -exec $triple-strip --strip-unneeded {} +

rm -rf "$work"
touch "$prefix/.complete"
say "done"
echo "$prefix"
