#!/usr/bin/env bash
# Fails when a C++ file under src tests bench fuzz examples differs from what
# clang-format makes of it with the project's .clang-format, and names the file.
# To fix: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || bash scripts/setup_tests.sh
mapfile -t files < <(find src tests bench fuzz examples -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
[ ${#files[@]} -gt 0 ] || { echo "check_format: no C++ files found" >&2; exit 1; }
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check_format FAILED: run clang-format -i on the files named above" >&2
  exit 1
fi
echo "== format: ${#files[@]} files match .clang-format"
