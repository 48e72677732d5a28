#!/usr/bin/env bash
# Benchmark of whole installation runs: builds bench_install with the test
# settings (update service on localhost), then, in a network namespace of its
# own, installs a 256 MiB, 64-file release from the local update service with
# the real WinHTTP client, fresh and with every file in place, and times curl
# and sha256sum on the same files in the same run.
#
#   bash tools/bench-install.sh [RUNS] [FILES] [MIB]
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh >/dev/null
cmake --preset test -B build/bench-install -DKORVANE_BUILD_BENCH=ON >/dev/null
cmake --build build/bench-install --target bench_install >/dev/null

prefix=$PWD/build/bench-install/wineprefix
export prefix
run() {
  ip link set lo up
  # Wine's sockets belong to the wineserver: it must start in this namespace.
  WINEPREFIX=$prefix wineserver -k 2>/dev/null && WINEPREFIX=$prefix wineserver -w || true
  trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
  tests/wine-run "$prefix" build/bench-install/tools/bench/bench_install.exe "$@"
}
export -f run
exec unshare --net -- bash -c 'run "$@"' run "$@"
