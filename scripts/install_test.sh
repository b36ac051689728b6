#!/usr/bin/env bash
# Installs the project into a fresh prefix and builds examples/consumer against
# it, the way another project would: find_package(vandu) and vandu::vandu. The
# installed tree is then moved to another folder before the consumer is built,
# so that any path of the build baked into it would show. The consumer's
# output on examples/sample.fa and on a FASTQ written here must match exactly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build/install-test
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "install test FAILED: $*" >&2
  exit 1
}

echo "== install"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDU_TESTS=OFF >/dev/null
cmake --build "$build"
cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

# What is installed, and what is not: the internal headers stay in the tree.
for f in bin/vandu_gccount lib/libvandu.a include/vandu/fast.h include/vandu/vandu_gccount.h \
         lib/cmake/vandu/vanduConfig.cmake lib/cmake/vandu/vanduConfigVersion.cmake \
         lib/cmake/vandu/vanduTargets.cmake; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ "$(find "$prefix/include" -type f | wc -l)" -eq 2 ] ||
  fail "headers other than the two public ones are installed: $(find "$prefix/include" -type f)"
if grep -rlF -e "$PWD" -e "$work/staged" -e libisal.so -e libisal.a "$prefix/lib/cmake"; then
  fail "the package configuration names a path of the build"
fi
"$prefix/bin/vandu_gccount" examples/sample.fa | grep -q '^GC content: ' ||
  fail "the installed tool does not report on examples/sample.fa"

echo "== consumer"
cmake -S examples/consumer -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer"

printf '@read1 lane=1\nACGTNACGTN\n+\nIIIIIIIIII\n@read2\nGGCC\n+read2\n#I#I\n@r3\nA\n+\n5\n' \
  >"$work/reads.fq"
printf 'chrM_fragment\t270\t0\ncontig_0001\t295\t0\ncontig_0002\t308\t0\nscaffold_17\t274\t0\nplasmid_pX\t317\t0\n' \
  >"$work/sample.fa.expected"
printf 'read1\t10\t10\nread2\t4\t4\nr3\t1\t1\n' >"$work/reads.fq.expected"

check() {  # check INPUT EXPECTED: standard output exactly, standard error empty
  "$work/consumer/records" "$1" >"$work/out" 2>"$work/err" || fail "records $1 exited with $?"
  diff -u "$2" "$work/out" || fail "records $1: unexpected output"
  [ ! -s "$work/err" ] || fail "records $1 wrote to standard error: $(cat "$work/err")"
}
check examples/sample.fa "$work/sample.fa.expected"
check "$work/reads.fq" "$work/reads.fq.expected"
echo "install test passed"
