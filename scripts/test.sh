#!/usr/bin/env bash
# Checks the C++ formatting, then builds and runs every test, on every
# processor there is (ctest -j, the suite cut into shards):
#  1. the unit and end-to-end suite, optimised: the suites a kernel set can
#     change once per set the processor has (scalar, sse2, avx2 here), the
#     rest once on the best set (every set's kernels are held against the
#     plain ones by the kernel tables); the threaded paths (streaming run,
#     every input kind) under ThreadSanitizer; then the suite under
#     AddressSanitizer + UndefinedBehaviorSanitizer the same way, with the
#     plain kernels and the best set;
#  2. the install: examples/consumer built against an installed copy; the
#     workflow on a few hundred files against one direct run, locally and
#     on a one-node SLURM cluster started for it (through the shipped
#     profile: a failing shard, runs stopped and resumed, a cancelled job);
#  3. other processors: the 64-bit ARM cross build with its suite and fuzz
#     corpora under qemu-aarch64, and x86-64 without AVX2 under qemu-x86_64;
#  4. each fuzz target for FUZZ_SECONDS (default 60) from its seed corpus,
#     as many at once as there are processors;
#  5. the large-input tests (files past 2 and 4 GiB, 2^31 limits).
# The optimised tree (build/test-release) serves the install, workflow,
# Nehalem and large-input stages. The stages that mostly wait (the install,
# the workflow, the large inputs; and the ThreadSanitizer run, whose longest
# test runs alone) run beside the others, their output
# kept in build/test-logs/ and shown when they end. Each stage ends with a
# line "== time: STAGE N s".
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=build/test-logs
started=$SECONDS
timed() {  # timed NAME COMMAND...: runs COMMAND, then prints its time
  local name=$1 t0=$SECONDS
  shift
  "$@"
  echo "== time: $name $((SECONDS - t0)) s (at $((SECONDS - started)) s)"
}
lanes=()
beside() {  # beside NAME COMMAND...: runs COMMAND timed in the background
  local name=$1
  shift
  mkdir -p "$logs"
  timed "$name" "$@" >"$logs/$name.log" 2>&1 &
  lanes+=("$name:$!")
  echo "== $name: started beside the rest (build/test-logs/$name.log)"
}
tree() {  # tree VARIANT: configures and builds build/test-VARIANT
  local flags=(-DCMAKE_BUILD_TYPE=Release -DVANDU_LARGE_TESTS=ON)
  [ "$1" = sanitize ] &&
    flags=(-DCMAKE_BUILD_TYPE=Debug -DVANDU_SANITIZE=ON "-DVANDU_SUITE_ISAS=scalar;avx2;neon")
  [ "$1" = tsan ] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDU_TSAN=ON)
  cmake -S . -B "build/test-$1" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "build/test-$1" -j "$jobs"
}
suite() {  # suite VARIANT: every test of build/test-VARIANT
  echo "== tests ($1)"
  ctest --test-dir "build/test-$1" -j "$jobs" --output-on-failure
}
waiting() {  # the stages that share the optimised tree and mostly wait
  timed install env INSTALL_TEST_BUILD=build/test-release bash scripts/install_test.sh
  timed workflow bash workflow/test.sh build/test-release/vandu_gcstat
  echo "== large inputs"
  timed "large inputs" env LARGE_TESTS_BUILD=build/test-release bash scripts/large_tests.sh
}

finish_lanes() {  # waits for the stages in the background and shows their output
  local lane name failed=()
  for lane in "${lanes[@]}"; do
    name=${lane%%:*}
    wait "${lane##*:}" || failed+=("$name")
    echo "== $name (beside the rest):"
    cat "$logs/$name.log"
  done
  lanes=()
  [ ${#failed[@]} = 0 ] || { echo "FAILED: ${failed[*]}"; return 1; }
}
# A stage that fails ends the command once those in the background have ended.
trap '[ ${#lanes[@]} = 0 ] || finish_lanes || true' EXIT

timed setup bash scripts/setup_tests.sh
timed format bash scripts/check_format.sh
timed "build (release)" tree release
timed "tests (release)" suite release
# The cluster's jobs are waited for with time limits: nothing runs beside it.
timed "workflow on SLURM" bash workflow/slurm_test.sh build/test-release/vandu_gcstat
beside waiting waiting
timed "build (tsan)" tree tsan
beside tsan suite tsan
timed "build (sanitize)" tree sanitize
timed "tests (sanitize)" suite sanitize
timed "other processors" bash scripts/cross_tests.sh
timed fuzz bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
finish_lanes  # shows the stages run beside the rest, and fails when one did
echo "== time: all $((SECONDS - started)) s"
