#!/bin/sh
# Runs a Windows program under Wine: in a Wine prefix of Vocix's own outside
# the clone (made on first use, kept for later runs), without Wine's debug
# chatter on stderr, and without its offers to install .NET or a browser engine.
#   wine.sh PROGRAM.exe ARGS...   the program
#   wine.sh --server ARGS...      Wine's server for that prefix (-p: stay, -k: stop all)
set -eu
export WINEPREFIX="${VOCIX_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/vocix-windows/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
if [ "${1:-}" = --server ]; then
  shift
  exec wineserver "$@"
fi
exec wine "$@"
