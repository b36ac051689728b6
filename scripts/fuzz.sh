#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for SECONDS (default 60) from its committed seed corpus.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: reader stream differential cli sorts inflate codecs archive tables bam fastq ways outputs
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader stream differential cli sorts inflate codecs archive tables bam fastq ways outputs)
bash scripts/setup_tests.sh
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDU_FUZZ=ON -DVANDU_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$(nproc)"
# Inputs that crash, leak or time out are written under build/fuzz/artifacts/,
# never into the folder the script was started from.
root=$PWD
artifacts=$root/build/fuzz/artifacts
# Each target is single-threaded: as many run at once as there are processors.
fuzz_one() {
  local t=$1 work
  work=$(mktemp -d)
  cp fuzz/corpus/"$t"/* "$work"/
  mkdir -p "$artifacts/$t"
  # -close_fd_mask=3: the targets' own messages are not under test; libFuzzer
  # and the sanitizers still report on a duplicate of stderr.
  if ! (cd "$artifacts/$t" && "$root/build/fuzz/fuzz_$t" -max_total_time="$seconds" \
          -print_final_stats=1 -close_fd_mask=3 -max_len=65536 -artifact_prefix="$artifacts/$t/" \
          "$work") >"$work.log" 2>&1; then
    echo "== fuzz_$t for ${seconds}s"
    tail -n 60 "$work.log"
    echo "fuzz_$t FAILED; the input is in $artifacts/$t/"
    rm -rf "$work"
    return 1
  fi
  { echo "== fuzz_$t for ${seconds}s"
    grep -E "^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)|Done [0-9]+ runs" "$work.log" || true
  } >"$work.out"
  cat "$work.out"
  rm -rf "$work" "$work.log" "$work.out"
}
failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  [ "$failed" = 0 ] || break
  fuzz_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ "$failed" = 0 ] || exit 1
