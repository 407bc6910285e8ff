#!/bin/sh
# Runs a Windows program under Wine: in a Wine prefix of Vocix's own outside
# the clone (made on first use, kept for later runs), without Wine's debug
# chatter on stderr, and without its offers to install .NET or a browser engine.
set -eu
export WINEPREFIX="${VOCIX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vocix-windows/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
exec wine "$@"
