#!/bin/sh
# clang-tidy 14 with the repository's .clang-tidy over the program's own sources
# (core/ platform/ engines/ sound/ shell/), each compiled as BUILD's compile_commands.json
# says, JOBS at a time. Prints every finding once (a header's findings come from
# each file that includes it) and exits 1 when there is any. The Windows-only
# sources are not in a native build's list and are not read.
set -eu

build=${1:?usage: tidy.sh BUILD_DIR [JOBS]}
jobs=${2:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
tidy=clang-tidy-14

# Findings that work under way removes, one extended regular expression a line,
# each matching one finding only. Delete a line with its finding.
pending="
"

command -v "$tidy" >/dev/null || { echo "tidy: $tidy not found (sh scripts/install-deps.sh installs clang-tidy)" >&2; exit 1; }
commands="$build/compile_commands.json"
[ -f "$commands" ] || { echo "tidy: $commands: No such file (configure $build with CMake first)" >&2; exit 1; }

logs="$build/tidy"
rm -rf "$logs" && mkdir -p "$logs"
sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$commands" | grep -E "^$root/(core|platform|engines|sound|shell)/" | sort -u >"$logs/files"
[ -s "$logs/files" ] || { echo "tidy: no program sources in $commands" >&2; exit 1; }

# One log a file; clang-tidy's status is not looked at: its output is.
xargs -P "$jobs" -I{} sh -c 'log="$2/$(echo "$1" | tr / _).log"; "$3" -p "$0" --quiet "$1" >"$log" 2>&1 || true' \
  "$build" {} "$logs" "$tidy" <"$logs/files"

grep -hE ': (warning|error): |^Error ' "$logs"/*.log | sed "s|^$root/||" | sort -u >"$logs/findings" || true
printf '%s\n' "$pending" | grep -v '^$' >"$logs/pending" || true
grep -vE -f "$logs/pending" "$logs/findings" >"$logs/new" || true
skipped=$(($(wc -l <"$logs/findings") - $(wc -l <"$logs/new")))

if [ -s "$logs/new" ]; then
  cat "$logs/new"
  echo "tidy: $(wc -l <"$logs/new") finding(s) in $(wc -l <"$logs/files") files (each in full under $logs/)" >&2
  exit 1
fi
echo "tidy: $(wc -l <"$logs/files") files clean ($skipped pending finding(s) passed over)"
