#!/bin/sh
# Installs the Debian packages that Vocix needs; does nothing when they are all
# there already.
#   install-deps.sh       `make run` and `make build`: building and running the
#                         program, nothing more
#   install-deps.sh test  `make test`: those, and what the tests, the format
#                         check and packaging need (with the recorded speech and music of the
#                         phrase detector's condition table, and WebRTC's voice
#                         detector for its benchmark)
#   install-deps.sh package  `make package`: what builds the Debian package
#   install-deps.sh fuzz  `make fuzz`: clang with libFuzzer and the sanitizer
#                         runtimes, and the JSON library the fuzzed sources use
#   install-deps.sh bench `make bench`: the hobby flow's encoder and player, and
#                         openssl for the test CA
#   install-deps.sh windows  `make windows` and `make test-windows`: the mingw-w64
#                         cross compilers (POSIX threads), what unpacks and builds
#                         the libraries' Debian sources, Wine, Xvfb and xdotool,
#                         and what the Wine tests' own native program needs
# With --list first, prints the set's packages, one a line, and installs nothing.
set -eu

list=""
if [ "${1:-}" = --list ]; then
  list=yes
  shift
fi

run_packages="
  cmake g++ make pkg-config
  libsdl2-dev libsdl2-image-dev libsdl2-mixer-dev libsdl2-ttf-dev libasound2-dev
  libfontconfig-dev fonts-dejavu-core
  libcurl4-openssl-dev ca-certificates libflac-dev nlohmann-json3-dev libopencc-dev
  libespeak-ng-dev espeak-ng-data libmp3lame-dev
  python3-pip
"
package_packages="
  dpkg-dev file
"

case "${1:-}" in
  "") packages="$run_packages" ;;
  test) packages="$run_packages $package_packages
    git libgtest-dev libcpp-httplib-dev libmpg123-dev openssl clang-format clang-tidy
    xvfb xdotool libx11-dev
    desktop-file-utils appstream lintian man-db groff-base fonts-wqy-microhei
    espeak-ng sox lame flac
    asterisk-core-sounds-en-gsm asterisk-core-sounds-es-gsm asterisk-core-sounds-fr-gsm
    asterisk-core-sounds-ru-gsm asterisk-moh-opsound-gsm libwebrtc-audio-processing-dev
  " ;;
  package) packages="$package_packages" ;;
  fuzz) packages="
    cmake make pkg-config
    clang libclang-rt-14-dev
    nlohmann-json3-dev
  " ;;
  bench) packages="
    flac mpg123 openssl
  " ;;
  windows) packages="
    cmake make pkg-config dpkg-dev
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    libz-mingw-w64-dev nlohmann-json3-dev libgtest-dev fonts-dejavu-core
    wine wine64 xvfb xdotool
    g++ libx11-dev libcpp-httplib-dev libflac-dev libmpg123-dev
    espeak-ng sox lame flac
  " ;;
  *) echo "install-deps: unknown package set '$1' (none, test, package, fuzz, bench or windows)" >&2; exit 2 ;;
esac

if [ -n "$list" ]; then
  for package in $packages; do echo "$package"; done
  exit 0
fi

missing=""
for package in $packages; do
  # pip fetches the sources that PyPI holds (scripts/fetch-pypi-source.sh);
  # another Python's pip on the path serves as well as Debian's.
  [ "$package" = python3-pip ] && python3 -m pip --version >/dev/null 2>&1 && continue
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

echo "install-deps: installing$missing" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >&2
