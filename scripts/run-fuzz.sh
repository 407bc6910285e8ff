#!/bin/sh
# Runs each libFuzzer target of a VOCIX_FUZZ build for SECONDS seconds over a
# corpus of its own in the build folder, seeded from fuzz/corpus/<target> (the
# committed seeds are only read), and prints one line of results per target.
# The targets are those the build lists in BUILD_DIR/fuzz/targets; JOBS of them
# run at once (default 1). Exits 1 when any target found a crash or a broken
# property.
set -eu

build=${1:?usage: run-fuzz.sh BUILD_DIR [SECONDS] [JOBS]}
seconds=${2:-60}
jobs=${3:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
list="$build/fuzz/targets"
[ -s "$list" ] || { echo "run-fuzz.sh: $list: no target list; configure $build with -DVOCIX_FUZZ=ON first" >&2; exit 1; }

# One target's run; its result line goes to $build/logs/<target>.result.
run_target() {
  target=$1
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    status=ok
  else
    status=FAILED
  fi
  # The last progress line carries coverage and corpus size; the final stats the speed.
  progress=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "fuzz: $target $status: ${runs:-?} runs, ${speed:-?} exec/s, last: $progress" >"$build/logs/$target.result"
}

targets=$(cat "$list")
running=0
for target in $targets; do
  echo "fuzz: $target for ${seconds}s (log: $build/logs/$target.log)"
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

failed=""
for target in $targets; do
  cat "$build/logs/$target.result"
  if grep -q " FAILED:" "$build/logs/$target.result"; then
    failed="$failed $target"
    tail -n 30 "$build/logs/$target.log"
    ls "$build/artifacts/$target"
  fi
done

if [ -n "$failed" ]; then
  echo "fuzz: crashes or broken properties in:$failed (inputs under $build/artifacts/)" >&2
  exit 1
fi
