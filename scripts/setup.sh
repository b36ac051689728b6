#!/usr/bin/env bash
# Installs what building and testing need, when it is missing.
set -euo pipefail
need=()
for pkg in g++ clang clang-format libclang-rt-14-dev cmake ninja-build libgtest-dev libbenchmark-dev \
           libisal-dev zlib1g-dev libzstd-dev liblzma-dev libbz2-dev zstd xz-utils bzip2 \
           libcli11-dev tabix time libbigwig-dev libhts-dev samtools libarchive-dev zip \
           libcurl4-gnutls-dev python3-pybigwig librsvg2-bin multiqc fastqc snakemake \
           g++-aarch64-linux-gnu qemu-user qemu-user-binfmt; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
