#!/usr/bin/env bash
# Installs what building needs, when it is missing; with --tests, also what
# the tests need (the compilers and tools of the test command, the peers the
# tests run beside the programs, the ARM cross build and its emulator).
set -euo pipefail
build=(g++ cmake ninja-build libisal-dev zlib1g-dev libzstd-dev liblzma-dev libbz2-dev
       libcli11-dev libbigwig-dev libhts-dev libarchive-dev libcurl4-gnutls-dev)
tests=(clang clang-format libclang-rt-14-dev libgtest-dev libbenchmark-dev zstd xz-utils bzip2
       tabix time samtools zip python3-pybigwig librsvg2-bin multiqc fastqc snakemake
       g++-aarch64-linux-gnu qemu-user qemu-user-binfmt)
wanted=("${build[@]}")
[ "${1:-}" = --tests ] && wanted+=("${tests[@]}")
need=()
for pkg in "${wanted[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
