#!/bin/sh
# run-benchmarks --write-doc against a fake benchmark: the run's rows and
# tables replace what stands between the markers, the prose around them stays,
# and a file without its markers is refused and left as it was.
#   bench_doc_test.sh <run-benchmarks.sh> <scratch folder>
set -eu
script=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir/bench"
cp "$script" "$dir/bench/run-benchmarks"
cat > "$dir/bench/bench_fake" <<'FAKE'
#!/bin/sh
printf 'start-up to first frame\t132\tms\t< 150 ms\tmedian of 7\n'
printf '  the first one\t7.5\tms\treported\t\n'
printf 'no target\t3\tms\t\thow it was measured\n'
printf '| a whole table | value |\n|---|---|\n| row | 1 |\n'
printf '| another table | value |\n|---|---|\n| row | 2 |\n'
FAKE
chmod +x "$dir/bench/run-benchmarks" "$dir/bench/bench_fake"
fail() { echo "bench_doc_test: $*" >&2; exit 1; }

doc="$dir/benchmarks.md"
printf '# Benchmarks\n\n| start-up to first frame | what it counts |\n\nProse before.\n\n<!-- make bench: begin -->\nold figures\n<!-- make bench: end -->\n\nProse after.\n' > "$doc"
"$dir/bench/run-benchmarks" --write-doc "$doc" > "$dir/out.txt" 2> "$dir/err.txt" || fail "the run failed: $(cat "$dir/err.txt")"
grep -q "start-up to first frame' is not explained" "$dir/err.txt" && fail "an explained row was said to be unexplained"
grep -q '^| start-up to first frame  *|      132 | ms  *| < 150 ms' "$doc" || fail "the row is not in the file:
$(cat "$doc")"
grep -q '^|   the first one ' "$doc" || fail "a row's leading spaces were lost"
grep -q '^- start-up to first frame: median of 7$' "$doc" || fail "the how line is not in the file"
grep -q '^| no target  *|        3 | ms     |            |$' "$doc" || fail "a row without a target lost its columns:
$(cat "$doc")"
grep -q '^- no target: how it was measured$' "$doc" || fail "the how line of a row without a target is not in the file"
grep -q '^| row | 1 |$' "$doc" || fail "the whole table is not in the file"
# Two tables printed whole stay two tables: a blank line between them.
grep -B1 '^| another table' "$doc" | head -1 | grep -q '^$' || fail "no blank line between two whole tables:
$(cat "$doc")"
grep -q "^Vocix benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores: " "$doc" || fail "the heading has no date or machine"
grep -q 'old figures' "$doc" && fail "the old figures are still there"
for kept in '# Benchmarks' 'Prose before.' 'Prose after.' '<!-- make bench: begin -->' '<!-- make bench: end -->'; do
  [ "$(grep -cxF "$kept" "$doc")" = 1 ] || fail "'$kept' is not there once"
done
# What the file holds between the markers is what the run printed.
sed -n '/^<!-- make bench: begin -->$/,/^<!-- make bench: end -->$/p' "$doc" | sed '1d;$d' > "$dir/between.txt"
cmp -s "$dir/between.txt" "$dir/out.txt" || fail "the file's part differs from what the run printed"
ls "$dir" | grep -q '\.part\.' && fail "a part file was left behind"
grep -q "the row 'the first one' is not explained in $doc" "$dir/err.txt" || fail "no word on a row the prose does not explain:
$(cat "$dir/err.txt")"

# Run again: the same shape, no second copy.
"$dir/bench/run-benchmarks" --write-doc "$doc" > /dev/null 2>&1 || fail "the second run failed"
[ "$(grep -c '^| start-up to first frame  *|  *132 ' "$doc")" = 1 ] || fail "the second run left two tables"

# No markers: refused, the file untouched.
printf 'no markers here\n' > "$dir/plain.md"
if "$dir/bench/run-benchmarks" --write-doc "$dir/plain.md" > /dev/null 2> "$dir/err.txt"; then
  fail "a file without markers was accepted"
fi
grep -q 'plain.md needs one line' "$dir/err.txt" || fail "the refusal does not name the file: $(cat "$dir/err.txt")"
[ "$(cat "$dir/plain.md")" = "no markers here" ] || fail "the file without markers was changed"
echo "bench_doc_test: ok"
