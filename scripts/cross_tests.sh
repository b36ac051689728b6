#!/usr/bin/env bash
# Checks the build for other processors than the one it runs on:
#  1. 64-bit ARM: cross-compiled with Debian's aarch64-linux-gnu toolchain
#     against Debian's ARM libraries (scripts/aarch64_sysroot.sh), then the
#     whole suite run under qemu-aarch64 with the NEON kernels (the NEON and
#     scalar kernels are also held against each other by the kernel tests), and
#     each fuzz target replayed over its seed corpus. The tools the tests start
#     are handed to qemu-aarch64 by binfmt_misc, which this script sets up.
#  2. x86-64 without AVX2: the tool under qemu-x86_64 -cpu Nehalem picks SSE2
#     (refuses VANDU_KERNEL=avx2) and prints the same report; the kernel tests
#     run there too, on the optimised tree of the test command
#     (CROSS_TESTS_X86_BUILD, default build/test-release; built when missing).
# Both suites run on every processor: ctest -j, and the kernel tests cut into
# gtest shards.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup_tests.sh
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

libs=$PWD/build/aarch64-libs
bash scripts/aarch64_sysroot.sh "$libs"

binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  [ -e "$binfmt/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
  $SUDO sh -c "cat /usr/lib/binfmt.d/qemu-aarch64.conf > $binfmt/register"
fi
grep -qx enabled "$binfmt/qemu-aarch64"

echo "== 64-bit ARM: cross build"
cmake -S . -B build/test-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DVANDU_ARM_LIBS="$libs" -DCMAKE_BUILD_TYPE=Release -DVANDU_FUZZ_REPLAY=ON -DVANDU_SUITE_ISAS=neon \
  >/dev/null
cmake --build build/test-aarch64 -j "$(nproc)"
echo "== 64-bit ARM: tests under qemu-aarch64"
ctest --test-dir build/test-aarch64 -j "$(nproc)" --output-on-failure
echo "== time: 64-bit ARM $SECONDS s"

echo "== x86-64 without AVX2 (qemu-x86_64 -cpu Nehalem)"
x86=${CROSS_TESTS_X86_BUILD:-build/test-release}
[ -f "$x86/CMakeCache.txt" ] || cmake -S . -B "$x86" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$x86" -j "$(nproc)" --target vandu_gccount vandu_tests
nehalem=(qemu-x86_64 -cpu Nehalem)
tool=$x86/vandu_gccount
want=$("$tool" examples/sample.fa)
got=$("${nehalem[@]}" "$tool" examples/sample.fa)
[ "$got" = "$want" ] || { echo "Nehalem: '$got' instead of '$want'"; exit 1; }
refused=$(VANDU_KERNEL=avx2 "${nehalem[@]}" "$tool" examples/sample.fa) && exit 1
[ "$refused" = "error: VANDU_KERNEL must be scalar or sse2" ] || { echo "Nehalem: '$refused'"; exit 1; }
shards=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "${nehalem[@]}" "$x86/vandu_tests" --gtest_brief=1 \
    --gtest_filter='*KernelTwins*:ScalarKernels*:BasesRun*' >"$logs/$i" 2>&1 &
  pids+=($!)
done
failed=0
for ((i = 0; i < shards; i++)); do
  wait "${pids[i]}" || { failed=1; cat "$logs/$i"; }
done
[ "$failed" = 0 ] || { echo "Nehalem: the kernel tests FAILED"; exit 1; }
grep -h '^\[  PASSED  \]' "$logs"/* | awk '{n += $4} END {print "[  PASSED  ] " n " tests on " NR " shards."}'
echo "== Nehalem: SSE2 kernels, the same report"
echo "== time: 64-bit ARM and Nehalem $SECONDS s"
