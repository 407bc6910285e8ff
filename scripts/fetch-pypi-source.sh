#!/bin/sh
# Fetches a source distribution from PyPI, by exact version and sha256, into
# the cache outside the clone, and prints the tarball's path:
#   fetch-pypi-source.sh NAME VERSION SHA256
#   -> ${XDG_CACHE_HOME:-$HOME/.cache}/vocix-sources/<file>.tar.gz
# pip does the fetch (--require-hashes: a tarball with another hash is refused)
# with `pip download`, so nothing is installed into the system's Python; a
# tarball already in the cache is checked again and reused.
set -eu

[ $# -eq 3 ] || { echo "fetch-pypi-source: usage: fetch-pypi-source.sh NAME VERSION SHA256" >&2; exit 2; }
name=$1 version=$2 sha256=$3
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vocix-sources"
say() { echo "fetch-pypi-source: $*" >&2; }

mkdir -p "$cache"
exec 8>"$cache/.lock"
flock 8
for tarball in "$cache"/*.tar.gz; do
  [ -f "$tarball" ] || continue
  if echo "$sha256  $tarball" | sha256sum -c --status; then
    echo "$tarball"
    exit 0
  fi
done

python3 -m pip --version >/dev/null 2>&1 ||
  { say "python3 -m pip does not run; install python3-pip (scripts/install-deps.sh does)"; exit 1; }
say "fetching $name $version's source distribution"
work=$(mktemp -d "$cache/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "$name==$version --hash=sha256:$sha256" >"$work/requirements.txt"
python3 -m pip download --quiet --no-deps --no-binary "$name" --require-hashes -r "$work/requirements.txt" \
  -d "$work/out" >"$work/log" 2>&1 || { cat "$work/log" >&2; say "pip could not fetch $name==$version"; exit 1; }
for tarball in "$work/out"/*.tar.gz; do
  echo "$sha256  $tarball" | sha256sum -c --status ||
    { say "$tarball: not the $name $version source this project was written for (sha256)"; exit 1; }
  mv "$tarball" "$cache/"
  echo "$cache/$(basename "$tarball")"
  exit 0
done
say "pip fetched no source tarball for $name==$version"
exit 1
