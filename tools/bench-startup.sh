#!/usr/bin/env bash
# Start-up benchmark of the program: builds it as it ships (mingw preset,
# MinSizeRel, stripped) beside bench_startup and bench_trivial, then reports
# under Wine, with the prefix warm, the time from process start to the window
# on screen over RUNS starts (median, min, max), the time to start and end a
# trivial console program for comparison, and the executable's size.
#
#   bash tools/bench-startup.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}

bash tools/install-deps.sh >/dev/null
cmake --preset mingw -B build/bench -DKORVANE_BUILD_BENCH=ON -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target Korvane.Bootstrap bench_startup bench_trivial >/dev/null

prefix=$PWD/build/bench/wineprefix
program=$PWD/build/bench/Korvane.Bootstrap.exe
trivial=$PWD/build/bench/tools/bench/bench_trivial.exe
bench=build/bench/tools/bench/bench_startup.exe

# A display of our own unless one is given.
source tools/virtual-display.sh
virtual_display=
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; [ -z "$virtual_display" ] || kill "$virtual_display" 2>/dev/null || true' EXIT
[ -n "${DISPLAY:-}" ] || start_virtual_display

# Wine's Z: drive is the Unix root.
windows() { printf 'Z:%s' "${1//\//\\}"; }

size=$(stat -c %s "$program")
echo "executable: $size bytes, stripped (target: under 1 MiB = 1,048,576 bytes)"
echo "start-up under Wine, prefix warm (target: window on screen in under 300 ms)"
tests/wine-run "$prefix" "$bench" "$(windows "$program")" "$(windows "$trivial")" "$runs"
