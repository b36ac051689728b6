#!/usr/bin/env bash
# Installs the project into a fresh prefix and builds examples/consumer against
# it, the way another project would: find_package(vandu) and vandu::vandu (its
# records program uses the reader's entry points, its gc_table program the
# streaming scan_gc). The installed tree is then moved to another folder before
# the consumer is built, so that any path of the build baked into it would
# show. The consumer's output on examples/sample.fa and on a FASTQ written here
# must match exactly, and so must the installed vandu_gcstat's.
#   INSTALL_TEST_BUILD=DIR picks the build folder (default build/install-test);
#   a folder already configured is built as it is (the test command passes
#   its optimised tree).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup_tests.sh

build=${INSTALL_TEST_BUILD:-build/install-test}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "install test FAILED: $*" >&2
  exit 1
}

echo "== install"
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDU_TESTS=OFF >/dev/null
cmake --build "$build" --target vandu vandu_gccount vandu_gcstat
cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

# What is installed, and what is not: the internal headers stay in the tree.
for f in bin/vandu_gccount bin/vandu_gcstat lib/libvandu.a include/vandu/fast.h include/vandu/vandu_gccount.h \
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
printf 'file\tformat\trecords\tbases\tgc\tat\tgc_percent\nexamples/sample.fa\tFASTA\t5\t1464\t883\t541\t62.0084\n' \
  >"$work/gcstat.expected"
"$prefix/bin/vandu_gcstat" examples/sample.fa >"$work/gcstat.out" 2>"$work/gcstat.err" ||
  fail "the installed vandu_gcstat exited with $?"
diff -u "$work/gcstat.expected" "$work/gcstat.out" || fail "vandu_gcstat: unexpected output"
[ ! -s "$work/gcstat.err" ] || fail "vandu_gcstat wrote to standard error: $(cat "$work/gcstat.err")"

echo "== consumer"
cmake -S examples/consumer -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer"

printf '@read1 lane=1\nACGTNACGTN\n+\nIIIIIIIIII\n@read2\nGGCC\n+read2\n#I#I\n@r3\nA\n+\n5\n' \
  >"$work/reads.fq"
printf 'chrM_fragment\t270\t0\ncontig_0001\t295\t0\ncontig_0002\t308\t0\nscaffold_17\t274\t0\nplasmid_pX\t317\t0\n' \
  >"$work/sample.fa.expected"
printf 'read1\t10\t10\nread2\t4\t4\nr3\t1\t1\n' >"$work/reads.fq.expected"

printf 'chrM_fragment\t270\t165\t105\ncontig_0001\t295\t192\t103\ncontig_0002\t308\t190\t118\nscaffold_17\t274\t135\t99\nplasmid_pX\t317\t201\t116\n5 records\t1464\t883\t541\n' \
  >"$work/sample.fa.gc_expected"
printf 'read1\t10\t4\t4\nread2\t4\t4\t0\nr3\t1\t0\t1\n3 records\t15\t8\t5\n' >"$work/reads.fq.gc_expected"

check() {  # check PROGRAM INPUT EXPECTED: standard output exactly, standard error empty
  "$work/consumer/$1" "$2" >"$work/out" 2>"$work/err" || fail "$1 $2 exited with $?"
  diff -u "$3" "$work/out" || fail "$1 $2: unexpected output"
  [ ! -s "$work/err" ] || fail "$1 $2 wrote to standard error: $(cat "$work/err")"
}
check records examples/sample.fa "$work/sample.fa.expected"
check records "$work/reads.fq" "$work/reads.fq.expected"
check gc_table examples/sample.fa "$work/sample.fa.gc_expected"
check gc_table "$work/reads.fq" "$work/reads.fq.gc_expected"
echo "install test passed"
