#!/usr/bin/env bash
# Builds hnorvd and the simulated blade daemon if needed, starts three
# simulated blades for the example topology (127.0.0.2, 127.0.0.3 and
# 127.0.0.4, port 55001) and runs hnorvd in the foreground on the example
# topology and configuration (port 55000). Logs go to run/ in the source
# tree: run/hnorvd.log and run/blade1.log ... run/blade3.log; the programs
# launched on blade n run in run/blade<n>-work. Extra arguments go to hnorvd
# (for example --loglevel debug). Stop it with Ctrl-C: the blades are stopped
# once the daemon has stopped.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh cmake make g++ libexpat1-dev
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORV_BUILD_TESTS=OFF \
  -DNORV_BUILD_BENCH=OFF >/dev/null
cmake --build build-run --target hnorvd anorvd-sim -j "$(nproc 2>/dev/null || echo 2)"
mkdir -p run

# The ports of examples/norvd.conf.
hnorvd_port=55000
anorvd_port=55001
blade_pids=()

stop_blades() {
  ((${#blade_pids[@]})) || return 0
  kill -TERM "${blade_pids[@]}" 2>/dev/null || true
  wait "${blade_pids[@]}" 2>/dev/null || true
  echo "simulated blades stopped"
}
trap stop_blades EXIT

# Started in the background, the blades ignore Ctrl-C: it stops the daemon
# first, and the daemon still ends its clients' processes on the blades.
for n in 1 2 3; do
  address=127.0.0.$((n + 1))
  rm -f "run/blade$n.log"
  build-run/hybrid/bladesim/anorvd-sim --address "$address" --port "$anorvd_port" \
    --hnorvd_port "$hnorvd_port" --log "run/blade$n.log" --workdir "$root/run/blade$n-work" \
    >/dev/null 2>"run/blade$n.err" &
  blade_pids+=($!)
done
# A blade logs that it is ready once it listens.
wait_ready() {
  local n=$1 pid=$2
  for _ in $(seq 100); do
    grep -q "anorvd-sim ready on" "run/blade$n.log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "simulated blade $n did not start:" >&2
  cat "run/blade$n.err" >&2
  return 1
}
for n in 1 2 3; do
  wait_ready "$n" "${blade_pids[$((n - 1))]}"
  echo "simulated blade $n listening on 127.0.0.$((n + 1)):$anorvd_port," \
    "logging to $root/run/blade$n.log"
done

echo "hnorvd listening on port $hnorvd_port, logging to $root/run/hnorvd.log"
build-run/hybrid/daemon/hnorvd/hnorvd --daemon n --config examples/norvd.conf \
  --log run/hnorvd.log "$@"
