#!/bin/sh
# Runs each libFuzzer target of a VOCIX_FUZZ build for SECONDS seconds over a
# corpus of its own in the build folder, seeded from fuzz/corpus/<target> (the
# committed seeds are only read), and prints one line of results per target.
# Exits 1 when any target found a crash or a broken property.
set -eu

build=${1:?usage: run-fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
targets="recognition_answer_fuzz mp3_answer_fuzz text_split_fuzz jpeg_header_fuzz phrase_detector_fuzz backend_answer_fuzz replies_file_fuzz chat_stream_fuzz"
root=$(cd "$(dirname "$0")/.." && pwd)

failed=""
for target in $targets; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  echo "fuzz: $target for ${seconds}s (log: $log)"
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    status=ok
  else
    status=FAILED
    failed="$failed $target"
  fi
  # The last progress line carries coverage and corpus size; the final stats the speed.
  progress=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "fuzz: $target $status: ${runs:-?} runs, ${speed:-?} exec/s, last: $progress"
  [ "$status" = ok ] || { tail -n 30 "$log"; ls "$artifacts"; }
done

if [ -n "$failed" ]; then
  echo "fuzz: crashes or broken properties in:$failed (inputs under $build/artifacts/)" >&2
  exit 1
fi
