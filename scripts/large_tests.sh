#!/usr/bin/env bash
# Large-input tests on the Release tool: files past 2 GiB and 4 GiB (64-bit
# sizes, offsets and totals), a record of exactly 2^31 - 1 bases, the refusal of
# a record of 2^31 bases and of more than 2^31 - 1 records, and a sort past the
# old range-stack limit. Needs ~5 GB of disk and ~6 GiB of memory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/large -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDU_TESTS=OFF -DVANDU_LARGE_TESTS=ON >/dev/null
cmake --build build/large >/dev/null
B=build/large
work=$(mktemp -d "${TMPDIR:-/tmp}/vandu-large-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0; passed=0

check() {  # name, expected stdout, expected status, file
  local out status
  set +e
  out=$($B/vandu_gccount "$4" 2>"$work/err")
  status=$?
  set -e
  if [ "$out" == "$2" ] && [ "$status" -eq "$3" ] && [ ! -s "$work/err" ]; then
    echo "ok   $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1: got '$out' (status $status, stderr $(head -c 200 "$work/err")); want '$2' (status $3)"
    failed=$((failed + 1))
  fi
}

# 22 records of 100,000,000 bases: 2.24 GB; 45 records: 4.58 GB and 4.5e9 counted bases.
$B/make_large fasta 22 100000000 > "$work/f.fa"
check "file past 2 GiB" "GC content: 1100000000 2200000000 0.500000 50.000000" 0 "$work/f.fa"
$B/make_large fasta 45 100000000 > "$work/f.fa"
check "file past 4 GiB, totals past 2^32" "GC content: 2250000000 4500000000 0.500000 50.000000" 0 "$work/f.fa"
# 2^31 - 1 = 2147483647 bases: 214748364 whole cycles of 10 (5 G/C each) and ACGTTGC (4).
$B/make_large fasta 1 2147483647 > "$work/f.fa"
check "record of 2^31 - 1 bases" "GC content: 1073741824 2147483647 0.500000 50.000000" 0 "$work/f.fa"
$B/make_large fasta 1 2147483648 > "$work/f.fa"
check "record of 2^31 bases refused" "error decodeFastq: a record has 2147483648 bases or more" 1 "$work/f.fa"
rm -f "$work/f.fa"
$B/make_large markers 2147483648 > "$work/m.fa"
check "2^31 records refused" "error: more than 2147483647 records" 1 "$work/m.fa"
rm -f "$work/m.fa"

if out=$($B/large_sort); then echo "ok   $out"; passed=$((passed + 1)); else echo "FAIL sort: $out"; failed=$((failed + 1)); fi
echo "large: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
