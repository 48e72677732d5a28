#!/usr/bin/env bash
# Installs what is missing, builds the test configuration and runs every test
# under Wine. The tests get a network namespace of their own, so the local
# update service's 127.0.0.1:443 is private to this run.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/virtual-display.sh
source tools/wine-server.sh

bash tools/install-deps.sh
cmake --preset test >/dev/null
cmake --build --preset test

# One virtual display for every window the tests open; Xvfb picks a free number.
run_tests() {
  start_virtual_display
  # Expanded now, while the values are at hand.
  trap "kill $virtual_display 2>/dev/null; WINEPREFIX='$PWD/build/test/wineprefix' wineserver -k 2>/dev/null || true" EXIT
  stop_wineserver "$PWD/build/test/wineprefix"
  ctest --preset test --parallel "${KORVANE_TEST_JOBS:-4}" "$@"
}

unset KORVANE_PRIVATE_NETWORK
if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  export -f run_tests start_virtual_display stop_wineserver
  # Tests that change the network (a port that drops connects) do so only here.
  export KORVANE_PRIVATE_NETWORK=1
  exec unshare --net -- bash -c 'ip link set lo up && run_tests "$@"' run_tests "$@"
fi
run_tests "$@"
