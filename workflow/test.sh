#!/usr/bin/env bash
# Runs the workflow on a few hundred small files and holds its merged tables
# against one direct vandu_gcstat run over the same files: once with a shard
# that fails (the others keep their results, and the next run makes only that
# shard), and once interrupted and resumed.
#   workflow/test.sh [VANDU_GCSTAT]     (default: build/test-release/vandu_gcstat)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
gcstat=$(realpath "${1:-build/test-release/vandu_gcstat}")
work=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"

# 300 inputs: FASTA and FASTQ, some gzip-compressed, two odd names.
python3 - <<'PY'
import gzip, os, random
random.seed(7)
os.makedirs("in", exist_ok=True)
paths = []
for i in range(300):
    name = f"in/g{i:03d}" + (".fa" if i % 3 else ".fq")
    if i == 17: name = "in/-looks like an option.fa"
    if i == 42: name = "in/it's; odd.fa"
    records = []
    for r in range(1 + i % 5):
        seq = "".join(random.choice("ACGTACGTN") for _ in range(20 + (i * 7 + r * 13) % 300))
        if name.endswith(".fq"):
            records.append(f"@r{r}\n{seq}\n+\n{'I' * len(seq)}\n")
        else:
            records.append(f">c{r}\n{seq}\n")
    text = "".join(records).encode()
    if i % 4 == 1:
        name += ".gz"
        with gzip.open(name, "wb") as f: f.write(text)
    else:
        with open(name, "wb") as f: f.write(text)
    paths.append(name)
with open("paths.txt", "w") as f:
    f.write("# a comment, then the inputs\n\n" + "\n".join(paths) + "\n")
PY
mapfile -t inputs < <(grep -v '^#' paths.txt | grep .)
"$gcstat" --files-out direct.files.tsv --hist-out direct.histogram.tsv -- "${inputs[@]}"

run() {  # run OUTDIR MULTIQC [snakemake options...]
  local out=$1 multiqc=$2
  shift 2
  snakemake -s "$root/workflow/Snakefile" --cores 2 --quiet "$@" \
    --config inputs=paths.txt outdir="$out" shard_size=20 gcstat="$gcstat" multiqc="$multiqc" \
    >"$out.log" 2>&1
}
same() {  # same OUTDIR: the merged tables are the direct run's
  cmp "$1/files.tsv" direct.files.tsv
  cmp "$1/histogram.tsv" direct.histogram.tsv
  grep -q '<svg' "$1/gc.svg"
}

echo "== workflow: a shard fails, the others keep their results"
victim=in/g100.fa  # in shard 00005
cp "$victim" keep.fa
printf '\x1f\x8b\x08\x00broken' >"$victim"
if run failing false --keep-going; then
  echo "the run with a corrupt input succeeded"; exit 1
fi
[ ! -e failing/shards/00005.files.tsv ] || { echo "the failed shard left a table"; exit 1; }
grep -q "in/g100.fa: truncated gzip data" failing/shards/00005.messages
[ "$(ls failing/shards/*.files.tsv | wc -l)" = 14 ] || { echo "shards lost"; ls failing/shards; exit 1; }
cp keep.fa "$victim"
touch before
run failing false
made=$(find failing/shards -name '*.tsv' -newer before | sort | tr '\n' ' ')
[ "$made" = "failing/shards/00005.files.tsv failing/shards/00005.histogram.tsv " ] ||
  { echo "made again: $made"; exit 1; }
same failing

echo "== workflow: interrupted, then resumed"
# Jobs slowed down, so that the stop comes while shards remain.
printf '#!/bin/sh\nsleep 0.4\nexec "%s" "$@"\n' "$gcstat" >slow_gcstat
chmod +x slow_gcstat
snakemake -s "$root/workflow/Snakefile" --cores 1 --quiet \
  --config inputs=paths.txt outdir=stopped shard_size=20 gcstat="$PWD/slow_gcstat" \
  >stopped.log 2>&1 &
pid=$!
for _ in $(seq 600); do
  [ "$(ls stopped/shards/*.histogram.tsv 2>/dev/null | wc -l)" -ge 3 ] && break
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid" || true
done_before=$(ls stopped/shards/*.histogram.tsv | wc -l)
[ ! -e stopped/files.tsv ] || { echo "the run ended before it was stopped"; exit 1; }
touch before
run stopped true --rerun-incomplete
again=$(find stopped/shards -name '*.histogram.tsv' ! -newer before | wc -l)
[ "$again" -ge 3 ] || { echo "only $again of $done_before shards kept"; exit 1; }
same stopped
[ -s stopped/multiqc/multiqc_report.html ] || { echo "no MultiQC report"; exit 1; }
echo "== workflow: inputs given as URLs"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory in >server.log 2>&1 &
server=$!
for _ in $(seq 100); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/g000.fq')" 2>/dev/null && break
  sleep 0.1
done
{ printf '%s\n' "${inputs[@]:0:6}" | sed "s|^in/|http://127.0.0.1:$port/|"
  echo "${inputs[6]}"; } >urls.txt
mapfile -t mixed < <(sed "s|^http://127.0.0.1:$port/|in/|" urls.txt)
"$gcstat" --files-out urls.direct.tsv -- "${mixed[@]}"
snakemake -s "$root/workflow/Snakefile" --cores 2 --quiet \
  --config inputs=urls.txt outdir=urls shard_size=3 gcstat="$gcstat" multiqc=false >urls.log 2>&1 ||
  { cat urls.log; exit 1; }
# The fetched files are named HOST:PORT/PATH in the tables, and removed after their shard.
cmp <(sed "s|^127.0.0.1:$port/|in/|" urls/files.tsv) urls.direct.tsv
[ ! -e "127.0.0.1:$port" ] || [ -z "$(find "127.0.0.1:$port" -type f)" ] ||
  { echo "fetched files were kept"; exit 1; }

echo "workflow: 300 inputs in 15 shards; merged tables equal the direct run's ($again shards kept across the stop)"
