#!/usr/bin/env bash
# Installs what the test command needs beyond the build (scripts/setup.sh),
# when it is missing: clang and its sanitizer runtimes, GoogleTest, the peers
# the tests run beside the programs, the workflow's snakemake, the ARM cross
# compiler and its emulator (qemu-user-binfmt registers qemu with binfmt_misc),
# and the SLURM and munge daemons of the workflow's cluster test, which only
# that test starts: none is left enabled or started by the install.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
tests=(clang clang-format libclang-rt-14-dev libgtest-dev libbenchmark-dev zstd xz-utils bzip2
       tabix time samtools zip python3-pybigwig librsvg2-bin multiqc fastqc snakemake
       slurm-wlm munge
       g++-aarch64-linux-gnu qemu-user qemu-user-binfmt)
need=()
for pkg in "${tests[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -gt 0 ] || exit 0
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
# No service starts during the install (a policy-rc.d of our own where the
# machine has none), and none of the cluster's is left to start at boot.
policy=/usr/sbin/policy-rc.d
ours=
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  ours=1
fi
status=0
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" ||
  status=$?
[ -z "$ours" ] || $SUDO rm -f "$policy"
[ "$status" = 0 ] || exit "$status"
for unit in munge slurmctld slurmd; do
  if [ -e "/lib/systemd/system/$unit.service" ] && command -v systemctl >/dev/null; then
    $SUDO systemctl disable --quiet "$unit" 2>/dev/null || true
  fi
done
