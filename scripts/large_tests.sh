#!/usr/bin/env bash
# Large-input tests on the Release tool: files past 2 GiB and 4 GiB (64-bit
# sizes, offsets and totals), a record of exactly 2^31 - 1 bases, the whole-file
# refusal of a record of 2^31 bases and of more than 2^31 - 1 records and the
# exact reports of the streaming engine on both, the default engine streaming
# when the address space cannot hold the text (plain file, standard input,
# gzip inflating past 4 GiB, also on two inflate workers), and a sort past the
# old range-stack limit.
# Needs ~5 GB of disk and ~6 GiB of memory.
#   LARGE_TESTS_BUILD=DIR picks the Release build folder (default build/large);
#   a folder already configured gains the helpers (the test command passes
#   its optimised tree).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup_tests.sh
B=${LARGE_TESTS_BUILD:-build/large}
if [ -f "$B/CMakeCache.txt" ]; then
  grep -qx 'VANDU_LARGE_TESTS:BOOL=ON' "$B/CMakeCache.txt" || cmake -S . -B "$B" -DVANDU_LARGE_TESTS=ON >/dev/null
else
  cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDU_TESTS=OFF -DVANDU_LARGE_TESTS=ON >/dev/null
fi
cmake --build "$B" --target vandu_gccount make_large large_sort >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/vandu-large-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0; passed=0

# The command lines of the checks see these two.
export tool="$PWD/$B/vandu_gccount" work
# Address-space limit of the out-of-memory checks, in KiB: far below any of the
# texts, far above what the streaming engine maps.
export as_limit=500000
# Peak resident set size allowed to a streaming run, in KiB.
stream_rss=65536

# check_cmd [--max-rss KIB] NAME EXPECTED_STDOUT EXPECTED_STATUS -- COMMAND...
# Runs COMMAND (its words joined into one bash command line, so it may set
# variables or limits and build pipelines) and passes when its standard output
# is exactly EXPECTED_STDOUT and a newline, its standard error is empty and its
# status is EXPECTED_STATUS. With --max-rss, the peak RSS of the command line
# must not exceed KIB: /usr/bin/time reports the largest of its processes (the
# tool, or cat or the shell when those peak higher), a bound on the tool's.
check_cmd() {
  local max_rss=""
  if [ "$1" == "--max-rss" ]; then max_rss=$2; shift 2; fi
  local name=$1 want=$2 want_status=$3
  shift 3
  if [ "${1-}" != "--" ]; then echo "check_cmd $name: no -- before the command" >&2; exit 2; fi
  shift
  local status rss why=""
  set +e
  /usr/bin/time -f %M -o "$work/rss" bash -c "$*" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  # time puts "Command exited with non-zero status N" before the figure.
  rss=$(tail -n 1 "$work/rss")
  printf '%s\n' "$want" | cmp -s - "$work/out" || why+=" stdout"
  [ "$status" -eq "$want_status" ] || why+=" status"
  [ ! -s "$work/err" ] || why+=" stderr"
  if [ -n "$max_rss" ] && ! [ "$rss" -le "$max_rss" ]; then why+=" peak-RSS"; fi
  if [ -z "$why" ]; then
    echo "ok   $name${max_rss:+ (peak RSS $rss KiB)}"
    passed=$((passed + 1))
  else
    echo "FAIL $name:$why differ: got '$(head -c 200 "$work/out")' (status $status, stderr '$(head -c 200 "$work/err")', peak RSS $rss KiB); want '$want' (status $want_status${max_rss:+, peak RSS <= $max_rss KiB})"
    failed=$((failed + 1))
  fi
}

# make_large's records cycle ACGTTGCAAC over lines of 60 bases, and each line
# starts the cycle afresh: a whole cycle holds 5 G/C, so records of 100,000,000
# bases are exactly half G/C.
# 22 records of 100,000,000 bases: 2.24 GB; 45 records: 4.58 GB and 4.5e9 counted bases.
$B/make_large fasta 22 100000000 > "$work/f.fa"
check_cmd "file past 2 GiB" "GC content: 1100000000 2200000000 0.500000 50.000000" 0 \
  -- '"$tool" "$work/f.fa"'
$B/make_large fasta 45 100000000 > "$work/f.fa"
past4="GC content: 2250000000 4500000000 0.500000 50.000000"
check_cmd "file past 4 GiB, totals past 2^32" "$past4" 0 -- '"$tool" "$work/f.fa"'
# With 500,000 KiB of address space the text cannot be loaded (the whole-file
# engine, forced, says so): the default engine streams it and prints the same
# report.
check_cmd "file past 4 GiB under ulimit -v $as_limit, whole-file engine" "calloc pdata" 1 \
  -- 'ulimit -v $as_limit; VANDU_ENGINE=whole exec "$tool" "$work/f.fa"'
check_cmd --max-rss $stream_rss "file past 4 GiB under ulimit -v $as_limit" "$past4" 0 \
  -- 'ulimit -v $as_limit; exec "$tool" "$work/f.fa"'
check_cmd --max-rss $stream_rss "standard input past 4 GiB under ulimit -v $as_limit" "$past4" 0 \
  -- 'cat "$work/f.fa" | ( ulimit -v $as_limit; exec "$tool" - )'
rm -f "$work/f.fa"

# The same 4.58 GB text gzipped (its trailer keeps the size modulo 2^32 only),
# inflated within the same limit, from the file (a worker on every other
# processor) and from standard input. The parallel inflate holds a few MiB
# per worker, so the peak RSS is bounded with one worker, as on two
# processors, whatever this machine has.
$B/make_large fasta 45 100000000 | gzip -1 > "$work/f.fa.gz"
check_cmd "gzip inflating past 4 GiB under ulimit -v $as_limit" "$past4" 0 \
  -- 'ulimit -v $as_limit; exec "$tool" "$work/f.fa.gz"'
check_cmd --max-rss $stream_rss "gzip on standard input past 4 GiB under ulimit -v $as_limit, one inflate worker" "$past4" 0 \
  -- 'cat "$work/f.fa.gz" | ( ulimit -v $as_limit; VANDU_INFLATE_THREADS=1 exec "$tool" - )'
rm -f "$work/f.fa.gz"

# Reads that compress like reads (1.5 GB of gzip, 4.35 GB of text): inflated
# by the reading thread alone, and in parallel on two workers, whose chunks
# are taken all through the member past 4 GiB of text.
$B/make_large reads 13500000 | gzip -1 > "$work/r.fq.gz"
reads="GC content: 1012498303 2025000000 0.499999 49.999916"
check_cmd --max-rss $stream_rss "gzip reads past 4 GiB, one thread inflating" "$reads" 0 \
  -- 'ulimit -v $as_limit; VANDU_INFLATE_THREADS=0 exec "$tool" "$work/r.fq.gz"'
check_cmd --max-rss $stream_rss "gzip reads past 4 GiB, two inflate workers" "$reads" 0 \
  -- 'ulimit -v $as_limit; VANDU_INFLATE_THREADS=2 exec "$tool" "$work/r.fq.gz"'
rm -f "$work/r.fq.gz"

# 2^31 - 1 = 2147483647 bases: 214748364 whole cycles of 10 (5 G/C each) and ACGTTGC (4).
$B/make_large fasta 1 2147483647 > "$work/f.fa"
max31="GC content: 1073741824 2147483647 0.500000 50.000000"
check_cmd "record of 2^31 - 1 bases" "$max31" 0 -- '"$tool" "$work/f.fa"'
check_cmd --max-rss $stream_rss "record of 2^31 - 1 bases, streaming" "$max31" 0 \
  -- 'VANDU_ENGINE=stream "$tool" "$work/f.fa"'
# 2^31 = 2147483648 bases: 214748364 whole cycles (5 G/C each) and ACGTTGCA (4).
$B/make_large fasta 1 2147483648 > "$work/f.fa"
check_cmd "record of 2^31 bases refused by the whole-file engine" \
  "error decodeFastq: a record has 2147483648 bases or more" 1 \
  -- 'VANDU_ENGINE=whole "$tool" "$work/f.fa"'
check_cmd --max-rss $stream_rss "record of 2^31 bases, streaming" \
  "GC content: 1073741824 2147483648 0.500000 50.000000" 0 \
  -- 'VANDU_ENGINE=stream "$tool" "$work/f.fa"'
rm -f "$work/f.fa"

# 2^31 '>' bytes and no newline: one header line, and every marker on a header
# line counts as a record, so the layout count is 2^31, past what the record
# array of the whole-file engine holds. The streaming engine has a 64-bit
# count; decoding finds a single record (only the first '>' starts a line),
# named by the other 2^31 - 1 bytes, with no bases: no A/C/G/T, so 0/0 prints
# -nan. No newline ends the text, so no header-at-the-end fault is reported.
$B/make_large markers 2147483648 > "$work/m.fa"
check_cmd "2^31 records refused by the whole-file engine" "error: more than 2147483647 records" 1 \
  -- 'VANDU_ENGINE=whole "$tool" "$work/m.fa"'
check_cmd --max-rss $stream_rss "2^31 records, streaming" "GC content: 0 0 -nan -nan" 0 \
  -- 'VANDU_ENGINE=stream "$tool" "$work/m.fa"'
check_cmd "2^31 records, default engine" "GC content: 0 0 -nan -nan" 0 -- '"$tool" "$work/m.fa"'
rm -f "$work/m.fa"

# 8,000,001 records in 40 MB, the last a header that ends the file: the text
# fits under the limit, the 512 MB record array does not: the whole-file engine
# stops after its first check, the default (streaming) engine reports it.
{ yes $'>a\nA' | head -n 16000000 || true; echo '>b'; } > "$work/r.fa"
check_cmd "record array past ulimit -v 600000, default engine" \
  $'Corrupt input file [2].\nCorrupt input file [6].\nGC content: 0 8000000 0.000000 0.000000' 0 \
  -- '( ulimit -v 600000; exec "$tool" "$work/r.fa" )'
check_cmd "record array past ulimit -v 600000, whole-file engine" \
  $'Corrupt input file [2].\ncalloc segg' 1 \
  -- '( ulimit -v 600000; VANDU_ENGINE=whole exec "$tool" "$work/r.fa" )'
rm -f "$work/r.fa"

# 50 MiB of header lines after header lines: two records decoded for every one
# the layout counts. Every FASTA record is kept, so each is settled as it ends:
# from a file or a pipe, the run fits in 150,000 KiB of address space.
head -c $((50 << 20)) < <(yes $'>a\n>b\nA') > "$work/h.fa"  # yes ends by SIGPIPE: not a pipeline stage
headers="GC content: 0 6553600 0.000000 0.000000"
check_cmd "header lines after header lines, 50 MiB file under ulimit -v 150000" "$headers" 0 \
  -- '( ulimit -v 150000; exec "$tool" "$work/h.fa" )'
check_cmd "header lines after header lines, 50 MiB through a pipe under ulimit -v 150000" \
  "$headers" 0 -- 'cat "$work/h.fa" | ( ulimit -v 150000; exec "$tool" - )'
rm -f "$work/h.fa"

# vandu_gcstat --records on one record named by 100 MB: the scan, the batch of
# records and the row each hold a copy of the name. At every address-space
# limit the run either prints the whole table, or prints its header and says
# that the file ran out of memory with status 1: never a signal.
gcstat="$PWD/$B/vandu_gcstat"
{ printf '>'; head -c 100000000 /dev/zero | tr '\0' n; printf '\nACGT\n'; } > "$work/n.fa"
"$gcstat" --records "$work/n.fa" > "$work/n.want"
why=""
for limit in $(seq 150000 10000 450000); do
  set +e
  ( ulimit -v $limit; exec "$gcstat" --records "$work/n.fa" ) > "$work/out" 2> "$work/err"
  status=$?
  set -e
  if [ $status -eq 0 ] && cmp -s "$work/out" "$work/n.want" && [ ! -s "$work/err" ]; then continue; fi
  if [ $status -eq 1 ] && cmp -s "$work/out" <(head -n 1 "$work/n.want") &&
     [ "$(cat "$work/err")" == "vandu_gcstat: $work/n.fa: out of memory" ]; then continue; fi
  why+=" $limit KiB: status $status, stderr '$(head -c 100 "$work/err")';"
done
if [ -z "$why" ]; then
  echo "ok   vandu_gcstat --records, 100 MB name, ulimit -v 150000 to 450000 KiB"
  passed=$((passed + 1))
else
  echo "FAIL vandu_gcstat --records, 100 MB name, under ulimit -v:$why"
  failed=$((failed + 1))
fi
rm -f "$work/n.fa" "$work/n.want"

if out=$($B/large_sort); then echo "ok   $out"; passed=$((passed + 1)); else echo "FAIL sort: $out"; failed=$((failed + 1)); fi
echo "large: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
