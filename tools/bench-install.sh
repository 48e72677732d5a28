#!/usr/bin/env bash
# Benchmark of whole installation runs: builds bench_install with the test
# settings (update service on localhost), then, in a network namespace of its
# own, serves a release of FILES files in all (default 64: the data files,
# MIB MiB together, default 256, then the client, the updater and the key)
# from the local update service and prints, from one run: the wall times of
# installs with the real WinHTTP client, fresh and with every file in place;
# the installer's raw CNG SHA-256 speed over 64 MiB in memory; its peak
# private bytes and working set during the fresh runs, sampled about once a
# millisecond, beside a baseline taken just before them; and the times of curl
# (four at a time) and sha256sum on the same files.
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
  stop_wineserver "$prefix"
  trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
  tests/wine-run "$prefix" build/bench-install/tools/bench/bench_install.exe "$@"
}
source tools/wine-server.sh
export -f run stop_wineserver
exec unshare --net -- bash -c 'run "$@"' run "$@"
