#!/usr/bin/env bash
# Side-by-side benchmark: vandu_gccount (both engines) against the general tools
# a user would pick, against a plain C record loop over kseq.h and zlib's gzread,
# against the floor of any whole-file design (allocate the buffer and read the
# file once) and of any streaming one (read() the file into one small buffer),
# and for compressed files against the decompressors alone. Programs alternate
# run by run; prints median seconds, the ratio to the first row and peak RSS,
# and how far the first row's slowest run lies from its median. Also checks
# that vandu_gccount's counts agree with seqtk comp's, and that both engines
# print the same report.
# Before every timed run, every program alike, 1.5 GiB are touched and freed
# (bench/warm_memory.cpp says why).
#   bench/run.sh [RUNS]      (default 5; inputs are made once under bench/cache)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-5}

bash scripts/setup.sh
need=()
for pkg in seqkit seqtk time bc isal tabix libhts-dev; do dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg"); done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDU_BENCH=ON -DVANDU_TESTS=OFF >/dev/null
cmake --build build/bench >/dev/null
B=build/bench
mkdir -p bench/cache
[ -s bench/cache/genome.fa ] || $B/make_inputs fasta 1024 > bench/cache/genome.fa
[ -s bench/cache/reads.fq ] || $B/make_inputs fastq 1024 > bench/cache/reads.fq
[ -s bench/cache/reads.fq.gz ] || gzip -6 -c bench/cache/reads.fq > bench/cache/reads.fq.gz
[ -s bench/cache/reads.fq.bgz ] || bgzip -@ 2 -c bench/cache/reads.fq > bench/cache/reads.fq.bgz
FILES=(${BENCH_FILES:-bench/cache/genome.fa bench/cache/reads.fq bench/cache/reads.fq.gz bench/cache/reads.fq.bgz})

# Plain files: the default engine (streaming) and the whole-file engine forced,
# the general tools, the kseq.h loop, and the floors of both designs.
plain_names=("vandu_gccount (streaming, default)" "vandu_gccount (whole-file)"
             "seqkit fx2tab -n -g -j 1" "seqkit fx2tab -n -g" "seqkit stats -a" "seqtk comp"
             "kseq.h + gzread record loop" "floor (alloc + read once)"
             "read() into one 256 KiB buffer")
plain_commands=("$B/vandu_gccount" "env VANDU_ENGINE=whole $B/vandu_gccount"
                "seqkit fx2tab -n -g -j 1" "seqkit fx2tab -n -g" "seqkit stats -a" "seqtk comp"
                "$B/kseq_count" "$B/read_floor"
                "$B/read_small")
# Compressed files: the default engine (streaming) and the whole-file engine
# forced, the general tools, the kseq.h loop, and the decompressors' own
# command line tools writing the text to /dev/null.
gz_names=("vandu_gccount (streaming, default)" "vandu_gccount (whole-file)"
          "seqkit fx2tab -n -g -j 1" "seqkit fx2tab -n -g" "kseq.h + gzread record loop"
          "igzip -dc (to /dev/null)")
gz_commands=("$B/vandu_gccount" "env VANDU_ENGINE=whole $B/vandu_gccount"
             "seqkit fx2tab -n -g -j 1" "seqkit fx2tab -n -g" "$B/kseq_count"
             "igzip -dc")
bgz_names=("${gz_names[@]}" "bgzip -@ 2 -dc (to /dev/null)")
bgz_commands=("${gz_commands[@]}" "bgzip -@ 2 -dc")

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "runs per program: $RUNS (alternating)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for f in "${FILES[@]}"; do
  case $f in
    *.bgz) names=("${bgz_names[@]}"); commands=("${bgz_commands[@]}") ;;
    *.gz) names=("${gz_names[@]}"); commands=("${gz_commands[@]}") ;;
    *) names=("${plain_names[@]}"); commands=("${plain_commands[@]}") ;;
  esac
  # The answer first: the tool's counts must match seqtk comp's column sums.
  report=$($B/vandu_gccount "$f") || echo "FAILED on $f: vandu_gccount exited with status $?: $report"
  sums=$(seqtk comp "$f" | awk '{a+=$3; c+=$4; g+=$5; t+=$6} END {print c+g, a+c+g+t}')
  if [ "$(echo "$report" | awk '{print $3, $4}')" != "$sums" ]; then
    echo "MISMATCH on $f: $report / seqtk comp gives $sums"
  fi
  # Both engines must print what the default one prints.
  for engine in stream whole; do
    other=$(VANDU_ENGINE=$engine $B/vandu_gccount "$f") || true
    if [ "$other" != "$report" ]; then
      echo "MISMATCH on $f: VANDU_ENGINE=$engine gives $other / the default engine $report"
    fi
  done
  for i in "${!names[@]}"; do : > "$tmp/t$i"; : > "$tmp/m$i"; done
  for ((r = 0; r < RUNS; r++)); do
    for i in "${!names[@]}"; do
      cmd="${commands[$i]} $f"
      $B/warm_memory 1536
      start=$EPOCHREALTIME
      status=0
      /usr/bin/time -f "%M" -o "$tmp/rss" $cmd >/dev/null 2>&1 || status=$?
      [ "$status" -eq 0 ] || echo "FAILED: $cmd exited with status $status (its time is still listed)"
      end=$EPOCHREALTIME
      echo "$end - $start" | bc -l >> "$tmp/t$i"
      tail -n 1 "$tmp/rss" >> "$tmp/m$i"  # after a failure, time writes a line before it
    done
  done
  base=$(median < "$tmp/t0")
  echo
  echo "$f ($(du -h "$f" | cut -f1)): $report"
  printf '%-36s %10s %10s %12s\n' program "median s" "x vandu" "peak RSS MiB"
  for i in "${!names[@]}"; do
    t=$(median < "$tmp/t$i")
    m=$(median < "$tmp/m$i")
    printf '%-36s %10.3f %10.2f %12.0f\n' "${names[$i]}" "$t" "$(echo "$t / $base" | bc -l)" "$(echo "$m / 1024" | bc -l)"
  done
  # How noisy the runs were: the first row's slowest run against its median.
  slowest=$(sort -g "$tmp/t0" | tail -n 1)
  printf 'spread max/median (%s): %.2f\n' "${names[0]}" "$(echo "$slowest / $base" | bc -l)"
done
