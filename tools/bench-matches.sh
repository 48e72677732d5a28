#!/usr/bin/env bash
# Benchmark of the file check, side by side with the platform's SHA-256 in one
# run: builds bench_matches (release settings), makes a 512 MiB file and
# reports Matches' throughput with the page cache warm, raw CNG over memory in
# the same process, the reads alone, Matches' peak memory above the process
# baseline, and native sha256sum and openssl on the same file.
#
#   bash tools/bench-matches.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

bash tools/install-deps.sh >/dev/null
cmake --preset mingw -B build/bench -DKORVANE_BUILD_BENCH=ON -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_matches >/dev/null

# The file lies on the prefix's C: drive, where the program keeps its files:
# Wine shows its Z: drive, the Unix root, as a link, which the check refuses.
prefix=$PWD/build/bench/wineprefix
bench=build/bench/tools/bench/bench_matches.exe
tests/wine-run "$prefix" "$bench" >/dev/null 2>&1 || true   # makes the prefix on first use
work=$prefix/drive_c/korvane-bench
trap 'rm -rf "$work"; WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$work"
file=$work/release.bin
head -c $((512 * 1024 * 1024)) /dev/urandom >"$file"
digest=$(sha256sum "$file" | cut -d' ' -f1)
size=$(stat -c %s "$file")
cat "$file" >/dev/null   # page cache warm for every reader
windowsPath='C:\korvane-bench\release.bin'

echo "file: $size bytes, page cache warm; MiB = 1,048,576 bytes"
echo
echo "== in one Wine process (bench_matches.exe, -Os)"
tests/wine-run "$prefix" "$bench" "$windowsPath" "$digest" "$runs"

# Median wall time of a native command over the runs, as MiB/s.
native() {
  local name=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($((end - start)))
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  awk -v n="$name" -v s="$size" -v t="$median" 'BEGIN { printf "%-19s %8.1f MiB/s  (median of %d)\n", n ":", s / 1048576 / (t / 1e9), '"$runs"' }'
}

echo
echo "== native, same file"
native "sha256sum" sha256sum "$file"
native "openssl dgst" openssl dgst -sha256 "$file"
