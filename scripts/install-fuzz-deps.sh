#!/bin/sh
# Installs the Debian packages that `make fuzz` needs: clang with libFuzzer and
# the sanitizer runtimes, and the two libraries the fuzzed sources use. Does
# nothing when they are all there already.
set -eu

packages="
  cmake make pkg-config
  clang libclang-rt-14-dev
  libcurl4-openssl-dev nlohmann-json3-dev
"

missing=""
for package in $packages; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

echo "install-fuzz-deps: installing$missing" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >&2
