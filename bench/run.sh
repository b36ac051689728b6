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
# Then vandu_gcstat's figures: its tables against vandu_gccount and seqkit on a
# 512 MiB FASTQ, and 2,000 small FASTA files with -j 2 against a shell loop;
# and zstd, xz, bzip2, a tar.xz of many genomes and BAM against their own tools.
#   bench/run.sh [RUNS]      (default 5; inputs are made once under bench/cache)
#   BENCH_FILES="A B" bench/run.sh   the first part on these files only (none: skip it)
#   BENCH_SECTIONS="tables workflow" bench/run.sh   only these of the vandu_gcstat
#       parts (gcstat formats tables workflow; default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-5}

bash scripts/setup.sh --tests
need=()
for pkg in seqkit seqtk time bc isal tabix libhts-dev samtools zstd xz-utils bzip2; do dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg"); done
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
# Reads that compress like a sequencer's (about 3.9 : 1 at gzip -6).
[ -s bench/cache/real_reads.fq.gz ] || $B/make_real_reads 1024 | gzip -6 -c > bench/cache/real_reads.fq.gz
FILES=(${BENCH_FILES:-bench/cache/genome.fa bench/cache/reads.fq bench/cache/reads.fq.gz bench/cache/real_reads.fq.gz bench/cache/reads.fq.bgz})
[ "${BENCH_FILES:-}" != none ] || FILES=()  # BENCH_FILES=none: only the vandu_gcstat figures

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
# Ordinary gzip also with the parallel inflate on two workers (by default it
# is used from six processors on).
gz_names=("vandu_gccount (streaming, default)" "vandu_gccount (whole-file)"
          "seqkit fx2tab -n -g -j 1" "seqkit fx2tab -n -g" "kseq.h + gzread record loop"
          "igzip -dc (to /dev/null)")
gz_commands=("$B/vandu_gccount" "env VANDU_ENGINE=whole $B/vandu_gccount"
             "seqkit fx2tab -n -g -j 1" "seqkit fx2tab -n -g" "$B/kseq_count"
             "igzip -dc")
bgz_names=("${gz_names[@]}" "bgzip -@ 2 -dc (to /dev/null)")
bgz_commands=("${gz_commands[@]}" "bgzip -@ 2 -dc")
gz_names=("${gz_names[0]}" "vandu_gccount, 2 inflate workers" "${gz_names[@]:1}")
gz_commands=("${gz_commands[0]}" "env VANDU_INFLATE_THREADS=2 $B/vandu_gccount" "${gz_commands[@]:1}")

SECTIONS=" ${BENCH_SECTIONS:-gcstat formats tables workflow} "
want() { [[ $SECTIONS == *" $1 "* ]]; }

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
  for setting in VANDU_ENGINE=stream VANDU_ENGINE=whole VANDU_INFLATE_THREADS=2; do
    other=$(env $setting $B/vandu_gccount "$f") || true
    if [ "$other" != "$report" ]; then
      echo "MISMATCH on $f: $setting gives $other / the default $report"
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
  # How noisy the runs were: the slowest run against the median, of the first
  # row and of the last (a floor or a decompressor, one thread, for comparison).
  for i in 0 $((${#names[@]} - 1)); do
    slowest=$(sort -g "$tmp/t$i" | tail -n 1)
    printf 'spread max/median (%s): %.2f\n' "${names[$i]}" \
      "$(echo "$slowest / $(median < "$tmp/t$i")" | bc -l)"
  done
done

# vandu_gcstat, same machine, same run. Its default table and its --records
# table against vandu_gccount (and --records against seqkit's per-record
# table) on a 512 MiB FASTQ; and 2,000 small FASTA files (40 KiB each, three
# contigs, cut from the genome above) read with -j 2 against a shell loop over
# vandu_gccount. The answers first: per file, gc and gc + at must be
# vandu_gccount's two counts, and the record rows must add up to them.
[ -s bench/cache/reads_512.fq ] || $B/make_inputs fastq 512 > bench/cache/reads_512.fq
# cut_genome DIR COUNT: COUNT FASTA files DIR/bin_NNNN.fa of three contigs of
# 200 lines each, cut from the genome.
cut_genome() {
  rm -rf "$1" && mkdir -p "$1"
  awk -v dir="$1" -v count="$2" '
    /^>/ { next }
    {
      if (line % 600 == 0) {
        if (bin == count) exit
        if (out) close(out)
        out = sprintf("%s/bin_%04d.fa", dir, ++bin)
      }
      if (line % 200 == 0) printf ">bin%04d_contig%d\n", bin, (line % 600) / 200 + 1 > out
      print > out
      line++
    }' bench/cache/genome.fa
  touch "$1/done"
}
[ -f bench/cache/bins/done ] || cut_genome bench/cache/bins 2000
mapfile -t bins < <(ls bench/cache/bins/*.fa)

gcstat_check() {  # gcstat_check FILE: the file row and the record rows against vandu_gccount
  local report row sums
  report=$($B/vandu_gccount "$1" | awk '/^GC content:/ {print $3, $4}')
  row=$($B/vandu_gcstat "$1" | awk -F'\t' 'NR == 2 {print $5, $5 + $6}')
  sums=$($B/vandu_gcstat --records "$1" | awk -F'\t' 'NR > 1 {g += $4; a += $5} END {print g, g + a}')
  [ "$row" = "$report" ] || echo "MISMATCH on $1: vandu_gcstat gives $row / vandu_gccount $report"
  [ "$sums" = "$report" ] || echo "MISMATCH on $1: the record rows add up to $sums / vandu_gccount $report"
}
gcstat_check bench/cache/reads_512.fq
for f in "${bins[@]:0:20}"; do gcstat_check "$f"; done
loop_report=$(for f in "${bins[@]}"; do $B/vandu_gccount "$f"; done | awk '{g += $3; n += $4} END {print g, n}')
table_report=$($B/vandu_gcstat -j 2 "${bins[@]}" | awk -F'\t' 'NR > 1 {g += $5; n += $5 + $6} END {print g, n}')
[ "$loop_report" = "$table_report" ] ||
  echo "MISMATCH on the 2,000 files: vandu_gcstat -j 2 sums to $table_report / the loop to $loop_report"

# bench_table TITLE LABELS COMMANDS: each command (run by bash) RUNS times,
# alternating, after the same memory warm-up; median seconds, the ratio to the
# first row, peak RSS.
bench_table() {
  local title=$1
  local -n labels=$2 cmds=$3
  local i r start end status t m base
  for i in "${!labels[@]}"; do : > "$tmp/t$i"; : > "$tmp/m$i"; done
  for ((r = 0; r < RUNS; r++)); do
    for i in "${!labels[@]}"; do
      $B/warm_memory 1536
      start=$EPOCHREALTIME
      status=0
      /usr/bin/time -f "%M" -o "$tmp/rss" bash -c "${cmds[$i]}" >/dev/null 2>&1 || status=$?
      end=$EPOCHREALTIME
      [ "$status" -eq 0 ] || echo "FAILED: ${cmds[$i]:0:120} exited with status $status (its time is still listed)"
      echo "$end - $start" | bc -l >> "$tmp/t$i"
      tail -n 1 "$tmp/rss" >> "$tmp/m$i"
    done
  done
  base=$(median < "$tmp/t0")
  echo
  echo "$title"
  printf '%-44s %10s %10s %12s\n' program "median s" "x first" "peak RSS MiB"
  for i in "${!labels[@]}"; do
    t=$(median < "$tmp/t$i")
    m=$(median < "$tmp/m$i")
    printf '%-44s %10.3f %10.2f %12.0f\n' "${labels[$i]}" "$t" "$(echo "$t / $base" | bc -l)" "$(echo "$m / 1024" | bc -l)"
    eval "median_$i=$t"
  done
}

fq=bench/cache/reads_512.fq
if want gcstat; then
# -H takes every record from the library but writes 101 rows: what the record
# rows cost beyond the records themselves shows between it and --records.
gcstat_labels=("vandu_gccount" "vandu_gcstat (default: one row per file)" "vandu_gcstat --records"
               "seqkit fx2tab -n -g -j 1" "vandu_gcstat -H (records, no rows)")
gcstat_commands=("$B/vandu_gccount $fq" "$B/vandu_gcstat $fq" "$B/vandu_gcstat --records $fq"
                 "seqkit fx2tab -n -g -j 1 $fq" "$B/vandu_gcstat -H $fq")
bench_table "$fq ($(du -h "$fq" | cut -f1)): vandu_gcstat" gcstat_labels gcstat_commands
printf 'vandu_gcstat --records / seqkit fx2tab -n -g -j 1: %.2f\n' "$(echo "$median_2 / $median_3" | bc -l)"

bins_labels=("shell loop over vandu_gccount" "vandu_gcstat -j 2")
bins_commands=("for f in ${bins[*]}; do $B/vandu_gccount \"\$f\"; done" "$B/vandu_gcstat -j 2 ${bins[*]}")
bench_table "${#bins[@]} FASTA files of $(du -sh bench/cache/bins | cut -f1) in all" bins_labels bins_commands

fi

# Compressed formats, archives and alignments: vandu_gcstat's file row against
# the format's own tool decompressing to /dev/null (first row, one thread), on
# 128 MiB of reads: one zstd frame, one xz block, one bzip2 stream, and each
# also cut into pieces compressed apart (zstd frames and bzip2 streams of
# 8 MiB of text, xz blocks of 8 MiB: what parallel writers produce); a tar.xz
# of 4,000 small genomes (40 KiB each) against xz -dc -T1 of it; unaligned
# BAM against samtools fastq -@ 2. The answers first: every form must give
# the plain file's counts.
if want formats; then
fmt=bench/cache/formats
mkdir -p $fmt
if [ ! -f $fmt/done ]; then
  head -n 1600000 bench/cache/reads.fq > $fmt/reads.fq
  zstd -q -3 -c $fmt/reads.fq > $fmt/reads.fq.zst
  split -b 8M --filter='zstd -q -3 -c' $fmt/reads.fq > $fmt/frames.fq.zst
  xz -T1 -c $fmt/reads.fq > $fmt/reads.fq.xz
  xz -T2 --block-size=8MiB -c $fmt/reads.fq > $fmt/blocks.fq.xz
  bzip2 -c $fmt/reads.fq > $fmt/reads.fq.bz2
  split -b 8M --filter='bzip2 -c' $fmt/reads.fq > $fmt/streams.fq.bz2
  samtools import -0 $fmt/reads.fq -o $fmt/reads.bam
  cut_genome $fmt/genomes 4000
  rm $fmt/genomes/done
  tar -C $fmt -cf - genomes | xz -T1 -c > $fmt/genomes.tar.xz
  touch $fmt/done
fi
plain_row=$($B/vandu_gcstat $fmt/reads.fq | awk -F'\t' 'NR == 2 {print $3, $4, $5, $6}')
for f in reads.fq.zst frames.fq.zst reads.fq.xz blocks.fq.xz reads.fq.bz2 streams.fq.bz2 reads.bam; do
  row=$($B/vandu_gcstat $fmt/$f | awk -F'\t' 'NR == 2 {print $3, $4, $5, $6}')
  [ "$row" = "$plain_row" ] || echo "MISMATCH on $f: $row / the plain file $plain_row"
done
members=$($B/vandu_gcstat $fmt/genomes.tar.xz | awk -F'\t' 'NR > 1 {n++; g += $5; a += $6} END {print n, g, a}')
direct=$($B/vandu_gcstat -j 2 $fmt/genomes/*.fa | awk -F'\t' 'NR > 1 {n++; g += $5; a += $6} END {print n, g, a}')
[ "$members" = "$direct" ] || echo "MISMATCH on genomes.tar.xz: $members / its files $direct"

format_table() {  # format_table FILE TOOL: TOOL (first row) against vandu_gcstat FILE
  local format_labels=("$2" "vandu_gcstat") format_commands=("$2 $1" "$B/vandu_gcstat $1")
  bench_table "$1 ($(du -h "$1" | cut -f1)): vandu_gcstat against the format's own tool" \
    format_labels format_commands
}
format_table $fmt/reads.fq.zst "zstd -dc"
format_table $fmt/frames.fq.zst "zstd -dc"
format_table $fmt/reads.fq.xz "xz -dc -T1"
format_table $fmt/blocks.fq.xz "xz -dc -T1"
format_table $fmt/reads.fq.bz2 "bzip2 -dc"
format_table $fmt/streams.fq.bz2 "bzip2 -dc"
format_table $fmt/genomes.tar.xz "xz -dc -T1"
format_table $fmt/reads.bam "samtools fastq -@ 2"
# The members of one archive on one thread and on two: a plain tar of the
# 4,000 genomes each gzip-compressed, where inflating the members is the work.
if [ ! -s $fmt/genomes_gz.tar ]; then
  rm -rf $fmt/genomes_gz && cp -r $fmt/genomes $fmt/genomes_gz && gzip -q $fmt/genomes_gz/*.fa
  tar -C $fmt -cf $fmt/genomes_gz.tar genomes_gz
fi
members_labels=("vandu_gcstat -j 1" "vandu_gcstat -j 2")
members_commands=("$B/vandu_gcstat -j 1 $fmt/genomes_gz.tar" "$B/vandu_gcstat -j 2 $fmt/genomes_gz.tar")
bench_table "$fmt/genomes_gz.tar: the members of one archive on one thread and on two" \
  members_labels members_commands
fi

# Every table from one read of the 512 MiB FASTQ (per file, per record, the
# histogram, 1 kbp windows and the plot) against the per-file table alone,
# and against the four runs that wrote them one table each before.
if want tables; then
  all_out="--files-out $tmp/f.tsv --records-out $tmp/r.tsv --hist-out $tmp/h.tsv -w 1000 --windows-out $tmp/w.bedGraph --plot $tmp/p.svg"
  tables_labels=("vandu_gcstat (per-file table alone)" "vandu_gcstat, every table in one read"
                 "vandu_gcstat, one run per table")
  tables_commands=("$B/vandu_gcstat $fq" "$B/vandu_gcstat $all_out $fq"
                   "$B/vandu_gcstat $fq && $B/vandu_gcstat -r $fq && $B/vandu_gcstat -H --plot $tmp/p.svg $fq && $B/vandu_gcstat -w 1000 $fq")
  bench_table "$fq: every table from one read" tables_labels tables_commands
fi

# The workflow on the 2,000 small files: 20 shards of 100, two jobs of one
# processor at a time (--cores 2), merged, with the plot (no MultiQC report:
# MultiQC's own time is not the engine's), against one direct -j 2 run
# writing the same tables and plot. What lies between them is the engine's
# start and its cost per job.
if want workflow; then
  printf '%s\n' "${bins[@]/#/$PWD/}" > "$tmp/bins.txt"
  wf="rm -rf $tmp/wf && snakemake -s $PWD/workflow/Snakefile -d $tmp/wf --cores 2 --quiet --config inputs=$tmp/bins.txt outdir=$tmp/wf/out shard_size=100 threads=1 multiqc=false gcstat=$PWD/$B/vandu_gcstat"
  # The engine's fixed part: its start and the plan of the jobs, none run.
  wf_plan="snakemake -s $PWD/workflow/Snakefile -d $tmp/wf_plan --cores 2 --quiet -n --config inputs=$tmp/bins.txt outdir=$tmp/wf_plan/out shard_size=100 threads=1 multiqc=false"
  wf_labels=("vandu_gcstat -j 2, every table and the plot" "the workflow, 20 shards on 2 cores"
             "the workflow's start and plan alone (-n)")
  wf_commands=("$B/vandu_gcstat -j 2 --files-out $tmp/f.tsv --hist-out $tmp/h.tsv --plot $tmp/p.svg $(cat "$tmp/bins.txt" | tr '\n' ' ')"
               "$wf" "$wf_plan")
  bench_table "${#bins[@]} FASTA files: the workflow against one direct run" wf_labels wf_commands
  cmp "$tmp/wf/out/files.tsv" "$tmp/f.tsv" || echo "MISMATCH: the workflow's files.tsv differs from the direct run's"
  cmp "$tmp/wf/out/histogram.tsv" "$tmp/h.tsv" || echo "MISMATCH: the workflow's histogram.tsv differs from the direct run's"
fi
