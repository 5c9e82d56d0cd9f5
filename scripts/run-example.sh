#!/usr/bin/env bash
# Builds hnorvd if needed and runs it in the foreground on the example
# topology and configuration, logging to run/hnorvd.log in the source tree.
# Extra arguments go to hnorvd (for example --loglevel debug). Stop it with
# Ctrl-C.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh cmake make g++ libexpat1-dev
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORV_BUILD_TESTS=OFF \
  -DNORV_BUILD_BENCH=OFF >/dev/null
cmake --build build-run --target hnorvd -j "$(nproc 2>/dev/null || echo 2)"
mkdir -p run
echo "hnorvd listening on port 55000, logging to $root/run/hnorvd.log"
exec build-run/hybrid/daemon/hnorvd/hnorvd --daemon n --config examples/norvd.conf \
  --log run/hnorvd.log "$@"
