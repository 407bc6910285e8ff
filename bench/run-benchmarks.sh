#!/bin/sh
# Runs every benchmark program beside this script and prints one table, then
# the tables that programs print whole (their lines start with "|").
set -eu
cd "$(dirname "$0")"
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for program in ./bench_*; do
  [ -x "$program" ] || continue
  "$program" 2>/dev/null >> "$output" || echo "$program failed" >&2
done
rows=$(grep '	' "$output" | grep -v '^|' || true)
echo "Vocix benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo
printf '| %-50s | %8s | %-6s | %-10s |\n' "measure" "value" "unit" "target"
printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' $(seq 52))" "$(printf -- '-%.0s' $(seq 10))" "--------" "------------"
echo "$rows" | while IFS='	' read -r name value unit target how; do
  printf '| %-50s | %8s | %-6s | %-10s |\n' "$name" "$value" "$unit" "$target"
done
echo
echo "How each was measured (under Xvfb, SDL's disk audio driver, loopback fake services):"
echo "$rows" | while IFS='	' read -r name value unit target how; do
  if [ -n "$how" ]; then echo "- $name: $how"; fi
done
if grep -q '^|' "$output"; then
  echo
  grep '^|' "$output"
fi
