#!/usr/bin/env bash
# Builds the Release programs (vandu_gccount, vandu_gcstat) into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDU_TESTS=OFF >/dev/null
cmake --build build/release --target vandu_gccount vandu_gcstat
