#!/usr/bin/env bash
# Installs what is missing, builds the test configuration and runs every test
# under Wine. The tests get a network namespace of their own, so the local
# update service's 127.0.0.1:443 is private to this run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test

# One virtual display for every window the tests open; Xvfb picks a free number.
run_tests() {
  local numberFile
  numberFile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numberFile" </dev/null >/dev/null 2>&1 &
  local xvfb=$!
  # Expanded now: the locals are gone by the time the trap runs.
  trap "kill $xvfb 2>/dev/null; rm -f '$numberFile'; WINEPREFIX='$PWD/build/test/wineprefix' wineserver -k 2>/dev/null || true" EXIT
  for _ in $(seq 50); do [ -s "$numberFile" ] && break; sleep 0.1; done
  DISPLAY=:$(head -n1 "$numberFile") ctest --preset test --parallel "${KORVANE_TEST_JOBS:-4}" "$@"
}

if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  export -f run_tests
  exec unshare --net -- bash -c 'ip link set lo up && run_tests "$@"' run_tests "$@"
fi
run_tests "$@"
