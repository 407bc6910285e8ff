#!/bin/sh
# Runs every benchmark program beside this script and prints one table.
set -eu
cd "$(dirname "$0")"
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for program in ./bench_*; do
  [ -x "$program" ] || continue
  "$program" 2>/dev/null >> "$rows" || echo "$program failed" >&2
done
echo "Vocix benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo
printf '| %-50s | %8s | %-6s | %-10s |\n' "measure" "value" "unit" "target"
printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' $(seq 52))" "$(printf -- '-%.0s' $(seq 10))" "--------" "------------"
grep '	' "$rows" | while IFS='	' read -r name value unit target how; do
  printf '| %-50s | %8s | %-6s | %-10s |\n' "$name" "$value" "$unit" "$target"
done
echo
echo "How each was measured (under Xvfb, SDL's disk audio driver, loopback fake services):"
grep '	' "$rows" | while IFS='	' read -r name value unit target how; do
  if [ -n "$how" ]; then echo "- $name: $how"; fi
done
# Tables of their own (lines starting with "|"), such as the condition table.
if grep -q '^|' "$rows"; then
  echo
  grep '^|' "$rows"
fi
