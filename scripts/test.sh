#!/usr/bin/env bash
# Checks the C++ formatting, then builds and runs every test, each stage on
# every processor there is (ctest -j, the suite cut into shards):
#  1. the unit and end-to-end suite, optimised: the suites a kernel set can
#     change once per set the processor has (scalar, sse2, avx2 here), the
#     rest once on the best set (every set's kernels are held against the
#     plain ones by the kernel tables); then under AddressSanitizer +
#     UndefinedBehaviorSanitizer the same way with the plain kernels and the
#     best set; then the threaded paths (streaming run, every input kind)
#     under ThreadSanitizer;
#  2. the install: examples/consumer built against an installed copy; the
#     workflow on a few hundred files against one direct run, locally and
#     on a one-node SLURM cluster started for it (through the shipped
#     profile: a failing shard, runs stopped and resumed, a cancelled job);
#  3. other processors: the 64-bit ARM cross build with its suite and fuzz
#     corpora under qemu-aarch64, and x86-64 without AVX2 under qemu-x86_64;
#  4. each fuzz target for FUZZ_SECONDS (default 60) from its seed corpus,
#     as many at once as there are processors;
#  5. the large-input tests (files past 2 and 4 GiB, 2^31 limits).
# The optimised tree (build/test-release) is the one the install, workflow,
# Nehalem and large-input stages use. Each stage ends with its time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS
stage_started=$SECONDS
stage() {  # stage NAME: the time since the previous stage ended
  echo "== time: $1 $((SECONDS - stage_started)) s (total $((SECONDS - started)) s)"
  stage_started=$SECONDS
}
bash scripts/setup_tests.sh
stage setup
bash scripts/check_format.sh
stage format
for variant in release sanitize tsan; do
  flags=(-DCMAKE_BUILD_TYPE=Release -DVANDU_LARGE_TESTS=ON)
  [ "$variant" = sanitize ] &&
    flags=(-DCMAKE_BUILD_TYPE=Debug -DVANDU_SANITIZE=ON "-DVANDU_SUITE_ISAS=scalar;avx2;neon")
  [ "$variant" = tsan ] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDU_TSAN=ON)
  cmake -S . -B "build/test-$variant" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "build/test-$variant" -j "$jobs"
  stage "build ($variant)"
  echo "== tests ($variant)"
  ctest --test-dir "build/test-$variant" -j "$jobs" --output-on-failure
  stage "tests ($variant)"
done
INSTALL_TEST_BUILD=build/test-release bash scripts/install_test.sh
stage install
bash workflow/test.sh build/test-release/vandu_gcstat
stage workflow
bash workflow/slurm_test.sh build/test-release/vandu_gcstat
stage "workflow on SLURM"
bash scripts/cross_tests.sh
stage "other processors"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
stage fuzz
echo "== large inputs"
LARGE_TESTS_BUILD=build/test-release bash scripts/large_tests.sh
stage "large inputs"
