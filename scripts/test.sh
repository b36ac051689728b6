#!/usr/bin/env bash
# Builds and runs the whole test suite: once optimised, once under
# AddressSanitizer and UndefinedBehaviorSanitizer; each once per kernel set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for variant in release sanitize; do
  flags=(-DCMAKE_BUILD_TYPE=Release)
  [ "$variant" = sanitize ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DVANDU_SANITIZE=ON)
  cmake -S . -B "build/test-$variant" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "build/test-$variant"
  echo "== tests ($variant)"
  ctest --test-dir "build/test-$variant" --output-on-failure
done
