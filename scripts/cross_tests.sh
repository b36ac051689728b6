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
#     run there too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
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
  -DVANDU_ARM_LIBS="$libs" -DCMAKE_BUILD_TYPE=Release -DVANDU_FUZZ_REPLAY=ON >/dev/null
cmake --build build/test-aarch64
echo "== 64-bit ARM: tests under qemu-aarch64"
ctest --test-dir build/test-aarch64 --output-on-failure -R 'suite_neon|replay_'

echo "== x86-64 without AVX2 (qemu-x86_64 -cpu Nehalem)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release
nehalem=(qemu-x86_64 -cpu Nehalem)
tool=build/release/vandu_gccount
want=$("$tool" examples/sample.fa)
got=$("${nehalem[@]}" "$tool" examples/sample.fa)
[ "$got" = "$want" ] || { echo "Nehalem: '$got' instead of '$want'"; exit 1; }
refused=$(VANDU_KERNEL=avx2 "${nehalem[@]}" "$tool" examples/sample.fa) && exit 1
[ "$refused" = "error: VANDU_KERNEL must be scalar or sse2" ] || { echo "Nehalem: '$refused'"; exit 1; }
"${nehalem[@]}" build/release/vandu_tests --gtest_brief=1 --gtest_filter='*KernelTwins*:ScalarKernels*:BasesRun*'
echo "== Nehalem: SSE2 kernels, the same report"
