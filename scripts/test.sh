#!/usr/bin/env bash
# Checks the C++ formatting, then builds and runs every test:
#  1. the unit and end-to-end suite, optimised once per kernel set the
#     processor has (scalar, sse2, avx2 here), then under AddressSanitizer +
#     UndefinedBehaviorSanitizer with the plain kernels and with the best set
#     (every set's kernels are held against the plain ones, under the
#     sanitizers too, by the kernel tables of each run);
#     then the threaded paths (streaming run, every input kind) under
#     ThreadSanitizer;
#  2. the install: examples/consumer built against an installed copy; the
#     workflow on a few hundred files against one direct run, locally and
#     on a one-node SLURM cluster started for it (through the shipped
#     profile: a failing shard, runs stopped and resumed, a cancelled job);
#  3. other processors: the 64-bit ARM cross build with its suite and fuzz
#     corpora under qemu-aarch64, and x86-64 without AVX2 under qemu-x86_64;
#  4. each fuzz target for FUZZ_SECONDS (default 60) from its seed corpus;
#  5. the large-input tests (files past 2 and 4 GiB, 2^31 limits).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
bash scripts/check_format.sh
for variant in release sanitize tsan; do
  flags=(-DCMAKE_BUILD_TYPE=Release)
  [ "$variant" = sanitize ] &&
    flags=(-DCMAKE_BUILD_TYPE=Debug -DVANDU_SANITIZE=ON "-DVANDU_SUITE_ISAS=scalar;avx2;neon")
  [ "$variant" = tsan ] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDU_TSAN=ON)
  cmake -S . -B "build/test-$variant" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "build/test-$variant"
  echo "== tests ($variant)"
  ctest --test-dir "build/test-$variant" --output-on-failure
done
bash scripts/install_test.sh
bash workflow/test.sh build/test-release/vandu_gcstat
bash workflow/slurm_test.sh build/test-release/vandu_gcstat
bash scripts/cross_tests.sh
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
echo "== large inputs"
bash scripts/large_tests.sh
