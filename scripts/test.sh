#!/usr/bin/env bash
# Builds everything and runs every test twice: a plain build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build. Installs the Debian
# packages it needs when they are missing (needs root for that).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh cmake make g++ libexpat1-dev libgtest-dev libgmock-dev libbenchmark-dev

jobs=$(nproc 2>/dev/null || echo 2)
status=0

run_suite() {
  local dir=$1
  shift
  echo "=== configure $dir ($*)"
  cmake -S . -B "$dir" "$@"
  echo "=== build $dir"
  cmake --build "$dir" -j "$jobs"
  echo "=== test $dir"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300) || status=1
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DNORV_SANITIZE=ON -DNORV_BUILD_BENCH=OFF

if [ "$status" -ne 0 ]; then
  echo "TESTS FAILED" >&2
fi
exit "$status"
