#!/bin/sh
# Runs every benchmark program beside this script and prints one table, then
# the tables that programs print whole (their lines start with "|").
#   run-benchmarks [--write-doc FILE]
# With --write-doc, the same text also replaces what stands in FILE between
# the lines "<!-- make bench: begin -->" and "<!-- make bench: end -->"; the
# rest of FILE is kept as it is, and FILE is replaced whole.
set -eu
doc=""
if [ "${1:-}" = --write-doc ]; then
  [ $# -eq 2 ] || { echo "run-benchmarks: --write-doc needs one file" >&2; exit 2; }
  doc=$(realpath "$2")
  begin='<!-- make bench: begin -->'
  end='<!-- make bench: end -->'
  if [ "$(grep -cxF "$begin" "$doc")" != 1 ] || [ "$(grep -cxF "$end" "$doc")" != 1 ]; then
    echo "run-benchmarks: $doc needs one line '$begin' and one '$end' after it, around the part to write; add them" >&2
    exit 2
  fi
fi
cd "$(dirname "$0")"
output=$(mktemp)
table=$(mktemp)
part="$doc.part.$$"
trap 'rm -f "$output" "$table" "$part"' EXIT
load=$(cut -d' ' -f1 /proc/loadavg)
for program in ./bench_*; do
  [ -x "$program" ] || continue
  "$program" 2>/dev/null >> "$output" || echo "$program failed" >&2
done
rows=$(grep '	' "$output" | grep -v '^|' || true)
{
  echo "Vocix benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average $load before the run"
  echo
  printf '| %-50s | %8s | %-6s | %-10s |\n' "measure" "value" "unit" "target"
  printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' $(seq 52))" "$(printf -- '-%.0s' $(seq 10))" "--------" "------------"
  # awk, not read: a tab is whitespace to read, which would merge an empty target with the next field.
  echo "$rows" | awk -F'\t' 'NF { printf "| %-50s | %8s | %-6s | %-10s |\n", $1, $2, $3, $4 }'
  echo
  echo "How each was measured (under Xvfb, SDL's disk audio driver, loopback fake services):"
  echo
  echo "$rows" | awk -F'\t' '$5 != "" { print "- " $1 ": " $5 }'
  # Each whole table after a blank line, so that Markdown keeps them apart.
  if grep -q '^|' "$output"; then
    echo
    grep '^|' "$output" | awk '{ if (NR > 1) { if ($0 ~ /^\|-/ && NR > 2) print ""; print previous } previous = $0 }
      END { print previous }'
  fi
} > "$table"
cat "$table"
[ -n "$doc" ] || exit 0
# The new file beside the old, then renamed over it.
awk -v begin="$begin" -v end="$end" -v table="$table" '
  $0 == begin { print; while ((getline line < table) > 0) print line; skipping = 1; next }
  $0 == end { skipping = 0 }
  !skipping { print }
' "$doc" > "$part"
mv "$part" "$doc"
echo "run-benchmarks: the figures are in $doc" >&2
# Each row should be explained in the hand-written part, in a table row of its own.
awk -v begin="$begin" -v end="$end" '$0 == begin { skipping = 1 } !skipping { print } $0 == end { skipping = 0 }' \
  "$doc" > "$table"
echo "$rows" | cut -f1 | while read -r name; do
  [ -z "$name" ] || grep -qF "| $name |" "$table" ||
    echo "run-benchmarks: the row '$name' is not explained in $doc; add it to the table of rows there" >&2
done
