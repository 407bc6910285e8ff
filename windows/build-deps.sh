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
#   GoogleTest (static) from /usr/src/googletest for the cross-built unit tests;
#   nlohmann-json's headers copied from the Linux package.
# The licence texts of everything that ends up in the zip go to <folder>/licenses.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
toolchain="$here/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
sources="libsdl2 libsdl2-image libsdl2-mixer libsdl2-ttf freetype flac curl"

say() { echo "build-deps: $*" >&2; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The machine's package sources may list binary packages only. Adds a
# source-package entry for every mirror and suite already listed (in a file of
# its own; nothing else is changed), then reads the package lists again.
ensure_source_entries() {
  apt-get source --print-uris -qq libsdl2 2>/dev/null | grep -q "\.dsc'" && return 0
  say "adding source-package entries for the package sources in use"
  deb822=$(for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$(basename "$f")" != vocix-deb-src.sources ] && cat "$f" && echo
    done | awk '
      # One deb-src stanza for each enabled stanza that lists binary packages.
      function flush() {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no" && uris != "") {
          printf "Types: deb-src\nURIs: %s\nSuites: %s\n", uris, suites
          if (components != "") printf "Components: %s\n", components
          if (signed != "") printf "Signed-By: %s\n", signed
          print ""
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
    sed -n 's/^[ \t]*deb[ \t]/deb-src /p')
  [ -n "$deb822$oneline" ] || { say "no package sources found in /etc/apt"; exit 1; }
  [ -z "$deb822" ] || printf '%s\n' "$deb822" | as_root tee /etc/apt/sources.list.d/vocix-deb-src.sources >/dev/null
  [ -z "$oneline" ] || printf '%s\n' "$oneline" | as_root tee /etc/apt/sources.list.d/vocix-deb-src.list >/dev/null
  as_root apt-get update -qq >&2
}

# The version `apt-get source` would fetch for a source package.
source_version() {
  apt-get source --print-uris -qq "$1" | sed -n "s/.* $1_\([^ ]*\)\.dsc .*/\1/p" | head -n 1
}

ensure_source_entries

versions=""
for s in $sources; do
  v=$(source_version "$s")
  [ -n "$v" ] || { say "no source package $s"; exit 1; }
  versions="$versions $s=$v"
done
package_version() { dpkg-query -W -f='${Version}' "$1"; }
key_text="$versions
gcc $($triple-gcc-posix -dumpfullversion) mingw-w64 $(package_version mingw-w64-x86-64-dev)
zlib $(package_version libz-mingw-w64-dev) googletest $(package_version googletest)
nlohmann-json $(package_version nlohmann-json3-dev)
$(cat "$0" "$toolchain")"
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
