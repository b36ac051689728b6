#!/usr/bin/env bash
# Stands up a one-node SLURM cluster on this machine (munged, slurmctld and
# slurmd from Debian's munge and slurm-wlm, no accounting, everything in a
# temporary folder, bound to 127.0.0.1) and runs the workflow through the
# shipped profile on 300 small files, held against one direct vandu_gcstat
# run: a whole run without USER set, a shard that fails on a damaged input
# (not tried twice; the next run makes only it), runs stopped by SIGINT and
# by SIGTERM (their jobs cancelled; the resumed run makes only what is
# missing) and a shard cancelled with scancel (the run ends, that shard
# failed). The daemons run as root and are stopped at the end, whatever
# happens. Without root or the packages it skips, and fails under CI=true.
#   workflow/slurm_test.sh [VANDU_GCSTAT]   (default: build/test-release/vandu_gcstat)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
profile=$root/workflow/profiles/slurm
gcstat=$(realpath "${1:-build/test-release/vandu_gcstat}")

echo "== workflow on SLURM: the status script's verdicts"
# A fake scontrol and sacct print the states of each case.
fake=$(mktemp -d)
cat >"$fake/scontrol" <<'EOF'
#!/bin/sh
[ -n "$CTL" ] && { echo "JobId=7 JobName=shard JobState=$CTL Reason=None"; exit 0; }
echo "slurm_load_jobs error: ${CTL_ERROR:-Invalid job id specified}" >&2; exit 1
EOF
cat >"$fake/sacct" <<'EOF'
#!/bin/sh
[ -n "$ACCT" ] && { echo "$ACCT"; exit 0; }
[ -n "$ACCT_OFF" ] && { echo "Slurm accounting storage is disabled" >&2; exit 1; }
exit 0
EOF
chmod +x "$fake/scontrol" "$fake/sacct"
#  controller state | accounting state | accounting off | controller error | verdict
cases=(
  "PENDING||||running" "RUNNING||||running" "COMPLETING||||running" "REQUEUED||||running"
  "COMPLETED||||success" "FAILED||||failed" "CANCELLED||||failed" "TIMEOUT||||failed"
  "OUT_OF_MEMORY||||failed" "NODE_FAIL||||failed" "PREEMPTED||||failed"
  "|CANCELLED by 0|||failed" "|CANCELLED by 1000|||failed" "|COMPLETED|||success"
  "|NODE_FAIL|||failed" "|RUNNING|||running"
  "||1||success"                                         # forgotten, no accounting
  "|||Unable to contact slurm controller|running"        # ask again later
)
for case in "${cases[@]}"; do
  IFS='|' read -r ctl acct off err want <<<"$case"
  got=$(PATH="$fake:$PATH" CTL=$ctl ACCT=$acct ACCT_OFF=$off CTL_ERROR=$err "$profile/status" 7 2>/dev/null)
  [ "$got" = "$want" ] || { echo "status with '$case': $got"; exit 1; }
done
rm -rf "$fake"

if [ "$(id -u)" -ne 0 ] || ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
  why="needs root and Debian's slurm-wlm and munge (scripts/setup_tests.sh)"
  [ "${CI:-}" != true ] || { echo "workflow on SLURM: cannot start a cluster: $why"; exit 1; }
  echo "workflow on SLURM: SKIPPED, $why"
  exit 0
fi

work=$(mktemp -d)
chmod 755 "$work"  # munged wants every folder above its socket open to all
cluster=$work/cluster
mkdir -p "$cluster/state" "$cluster/spool"
daemons=()
kill_tree() {  # kill_tree PID: the process and all below it
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill -9 "$1" 2>/dev/null || true
}
pid=
stop_cluster() {
  [ -z "$pid" ] || kill_tree "$pid"  # a run still in the background
  if [ ${#daemons[@]} -gt 0 ]; then
    scancel --user=root >/dev/null 2>&1 || true
    for _ in $(seq 50); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 0.2
    done
    for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do kill "${daemons[i]}" 2>/dev/null || true; done
    for daemon in "${daemons[@]}"; do wait "$daemon" 2>/dev/null || true; done
    # Job steps left behind by a controller that could not cancel them: the
    # slurmstepd processes that hold this cluster's log open, with their jobs.
    for step in $(pgrep -x slurmstepd); do
      ! ls -l "/proc/$step/fd" 2>/dev/null | grep -q -F "$cluster/" || kill_tree "$step"
    done
  fi
  if [ -n "${KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap stop_cluster EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
host=$(hostname -s)
# The node offers at least 8 CPUs, whatever this machine has: the stop
# cases need all 4 shards (2 CPUs each, the workflow's default threads)
# running at once, two to end and two to be stopped while they run; with
# fewer, SLURM queues the shards one or two at a time, and a slow one first
# holds the others back. Nothing binds a job to its CPUs (task/none,
# proctrack/linuxproc), so on fewer processors the jobs only share them;
# config_overrides lets slurmd serve a node larger than its machine.
cpus=$(nproc)
[ "$cpus" -ge 8 ] || cpus=8
head -c 1024 /dev/urandom >"$cluster/munge.key"
chmod 600 "$cluster/munge.key"
cat >"$cluster/slurm.conf" <<EOF
ClusterName=vandutest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthType=auth/munge
AuthInfo=socket=$cluster/munge.sock
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
ReturnToService=2
MpiDefault=none
SlurmdParameters=config_overrides
NodeName=node1 NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$((1000 * cpus))
PartitionName=main Nodes=node1 Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$cluster/slurm.conf
munged -F --socket="$cluster/munge.sock" --key-file="$cluster/munge.key" \
  --pid-file="$cluster/munged.pid" --log-file="$cluster/munged.log" \
  --seed-file="$cluster/munged.seed" >"$cluster/munged.out" 2>&1 &
daemons+=($!)
for _ in $(seq 100); do [ -S "$cluster/munge.sock" ] && break; sleep 0.05; done
slurmctld -D -i >"$cluster/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D -N node1 >"$cluster/slurmd.out" 2>&1 &
daemons+=($!)
for _ in $(seq 150); do
  [ "$(sinfo -h -o %T 2>/dev/null)" = idle ] && break
  sleep 0.2
done
[ "$(sinfo -h -o %T 2>/dev/null)" = idle ] || {
  echo "the cluster did not come up"; tail -n 5 "$cluster"/*.log "$cluster"/*.out; exit 1; }

cd "$work"
# 300 inputs: FASTA and FASTQ, some gzip-compressed, one odd name.
python3 - <<'PY'
import gzip, os, random
random.seed(11)
os.makedirs("in", exist_ok=True)
paths = []
for i in range(300):
    name = f"in/g{i:03d}" + (".fa" if i % 3 else ".fq")
    if i == 42: name = "in/it's; odd.fa"
    records = []
    for r in range(1 + i % 4):
        seq = "".join(random.choice("ACGTACGTN") for _ in range(30 + (i * 11 + r * 7) % 200))
        records.append(f"@r{r}\n{seq}\n+\n{'I' * len(seq)}\n" if name.endswith(".fq") else f">c{r}\n{seq}\n")
    text = "".join(records).encode()
    if i % 5 == 2:
        name += ".gz"
        with gzip.open(name, "wb") as f: f.write(text)
    else:
        with open(name, "wb") as f: f.write(text)
    paths.append(name)
with open("paths.txt", "w") as f:
    f.write("\n".join(paths) + "\n")
PY
mapfile -t inputs <paths.txt
"$gcstat" --files-out direct.files.tsv --hist-out direct.histogram.tsv -- "${inputs[@]}"
# A shard whose inputs include in/g2* (shards 2 and 3 of 4) waits while the
# file "slow" exists (two minutes at most), so that a stop comes while those
# jobs run.
cat >gcstat <<EOF
#!/bin/sh
case " \$* " in *" in/g2"*)
  for _ in \$(seq 600); do [ -e "$work/slow" ] || break; sleep 0.2; done;;
esac
exec "$gcstat" "\$@"
EOF
chmod +x gcstat

run() {  # run OUTDIR [snakemake options...]: through the profile, without USER
  local out=$1
  shift
  env -u USER timeout 300 snakemake -s "$root/workflow/Snakefile" --profile "$profile" --latency-wait 5 \
    "$@" --config inputs=paths.txt outdir="$out" shard_size=75 gcstat="$work/gcstat" multiqc=false \
    >>"$out.log" 2>&1
}
start() {  # start OUTDIR: run OUTDIR in the background, its process's id in $pid
  # Job control on: a background job would otherwise ignore SIGINT. The
  # signals reach Snakemake through timeout, which passes them on.
  set -m
  env -u USER timeout 300 snakemake -s "$root/workflow/Snakefile" --profile "$profile" --latency-wait 5 \
    --config inputs=paths.txt outdir="$1" shard_size=75 gcstat="$work/gcstat" multiqc=false \
    >>"$1.log" 2>&1 &
  pid=$!
  set +m
}
same() {  # same OUTDIR: the merged tables are the direct run's
  cmp "$1/files.tsv" direct.files.tsv
  cmp "$1/histogram.tsv" direct.histogram.tsv
}
made_since() {  # made_since OUTDIR: the shards whose tables are newer than "before"
  find "$1/shards" -name '*.files.tsv' -newer before | sed 's|.*/||; s|\.files\.tsv||' | sort | tr '\n' ' '
}
jobs_of() {  # jobs_of [STATE]: the ids of this cluster's jobs queued or running (or in STATE)
  squeue -h ${1:+-t "$1"} -o %i | sort | tr '\n' ' '
}
no_jobs() { [ -z "$(jobs_of)" ]; }
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
  local limit=$1
  shift
  for _ in $(seq $((limit * 5))); do "$@" && return 0; sleep 0.2; done
  echo "waited $limit s for: $*"
  return 1
}

echo "== workflow on SLURM: a whole run, without USER"
touch before
run whole || { tail -n 30 whole.log; exit 1; }
same whole
[ -s whole/gc.svg ]
# Only the shards went to the cluster, once each, and no job log has a warning.
[ "$(ls .snakemake/slurm_logs)" = shard ] || { ls .snakemake/slurm_logs; exit 1; }
[ "$(ls .snakemake/slurm_logs/shard | wc -l)" = 4 ] || { ls .snakemake/slurm_logs/shard; exit 1; }
! grep -i -l "cpu binding\|warning" .snakemake/slurm_logs/shard/*.log || exit 1
grep -q "Submitted job .* with external jobid" whole.log
rm -rf .snakemake/slurm_logs

echo "== workflow on SLURM: a shard fails on its data, and only once"
cp in/g121.fa keep.fa  # in shard 00001
printf '\x1f\x8b\x08\x00broken' >in/g121.fa
if run failing; then echo "the run with a damaged input succeeded"; exit 1; fi
[ ! -e failing/shards/00001.files.tsv ] || { echo "the failed shard left a table"; exit 1; }
grep -q "in/g121.fa: truncated gzip data" failing/shards/00001.messages
[ "$(ls failing/shards/*.files.tsv | wc -l)" = 3 ] || { ls failing/shards; exit 1; }
[ "$(ls .snakemake/slurm_logs/shard | wc -l)" = 4 ] || { echo "a shard was submitted twice"; exit 1; }
cp keep.fa in/g121.fa
touch before
run failing
[ "$(made_since failing)" = "00001 " ] || { echo "made again: $(made_since failing)"; exit 1; }
same failing

for signal in INT TERM; do
  echo "== workflow on SLURM: stopped by SIG$signal, its jobs cancelled, then resumed"
  out=stopped_$signal
  touch slow
  start "$out"
  # Stopped once Snakemake has seen two shards end and the two slow ones run.
  two_done() {
    [ "$(grep -c "^Finished job" "$out.log")" = 2 ] && [ "$(jobs_of RUNNING | wc -w)" = 2 ]
  }
  wait_for 120 two_done
  running=$(jobs_of RUNNING)
  kill -"$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -ne 0 ] || { echo "the stopped run succeeded"; exit 1; }
  wait_for 10 no_jobs || {
    echo "jobs left after SIG$signal: $(squeue -h -o '%i %T %r' | tr '\n' ' ')"
    tail -n 5 "$out.log"; grep -a "REQUEST_KILL_JOB" "$cluster/slurmctld.log" | tail -n 4; exit 1; }
  for id in $running; do
    scontrol -o show job "$id" | grep -q "JobState=CANCELLED" ||
      { echo "job $id was not cancelled"; scontrol -o show job "$id"; exit 1; }
  done
  rm slow
  touch before
  run "$out"
  [ "$(made_since "$out")" = "00002 00003 " ] || { echo "made again: $(made_since "$out")"; exit 1; }
  same "$out"
done

echo "== workflow on SLURM: a shard cancelled with scancel"
touch slow
start cancelled
two_running() { [ "$(jobs_of RUNNING | wc -w)" = 2 ]; }
wait_for 120 two_running
victim=$(jobs_of RUNNING | cut -d' ' -f1)
scancel "$victim"
rm slow  # the other slow shard goes on to its end
status=0
wait "$pid" || status=$?
pid=
[ "$status" -ne 0 ] || { echo "the run with a cancelled shard succeeded"; exit 1; }
grep -q "Error executing rule shard" cancelled.log
[ "$(ls cancelled/shards/*.files.tsv | wc -l)" = 3 ] || { ls cancelled/shards; exit 1; }
touch before
run cancelled
[ "$(made_since cancelled | wc -w)" = 1 ] || { echo "made again: $(made_since cancelled)"; exit 1; }
same cancelled

echo "workflow on SLURM: 300 inputs in 4 shards on a one-node cluster; merged tables equal the direct run's"
