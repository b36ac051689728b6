#!/usr/bin/env bash
# Installs what building needs, when it is missing: the compiler, CMake, Ninja
# and the libraries the programs link, from Debian's packages and without
# their recommends; nothing else on the system is changed. The test command
# installs the rest (scripts/setup_tests.sh; --tests here runs that too).
#   scripts/setup.sh [--tests]
set -euo pipefail
cd "$(dirname "$0")/.."
build=(g++ cmake ninja-build libisal-dev zlib1g-dev libzstd-dev liblzma-dev libbz2-dev
       libcli11-dev libbigwig-dev libhts-dev libarchive-dev libcurl4-gnutls-dev)
need=()
for pkg in "${build[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
if [ "${1:-}" = --tests ]; then exec bash scripts/setup_tests.sh; fi
