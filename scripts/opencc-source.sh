#!/bin/sh
# Prints the path of OpenCC's source distribution from PyPI, fetched once into
# the cache outside the clone (scripts/fetch-pypi-source.sh): the reply key's
# character table is made from its dictionaries, and the Windows build
# (windows/build-deps.sh) builds OpenCC itself from it.
#   opencc-source.sh -> ${XDG_CACHE_HOME:-$HOME/.cache}/vocix-sources/opencc-<version>.tar.gz
set -eu

version=1.1.8
sha256=d380b1b6de580f6b72325d16b48ca3a1b9b2715640ebe3ea760910bcf5c78739

exec sh "$(dirname "$0")/fetch-pypi-source.sh" OpenCC "$version" "$sha256"
