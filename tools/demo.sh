#!/usr/bin/env bash
# The demo: builds the program for a local update service and a key pair of its
# own, serves a signed sample release, and runs the real program under Wine
# twice: a first installation (the updater is started) and a run over the
# installed release (the client is started). Prints what was installed, what
# the started program received and the exit codes, and saves a screenshot of
# the window while it works.
set -euo pipefail
cd "$(dirname "$0")/.."
demo_started=$(date +%s.%N)
# Seconds since a `date +%s.%N` time, to a tenth.
since() { awk -v from="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - from }'; }

bash tools/install-deps.sh

demo=$PWD/build/demo
keys=$demo/keys
# The private half stays in the build tree and signs only the demo's release.
if [ ! -s "$keys/public.pem" ] || [ ! -s "$keys/signing-key.pem" ]; then
  mkdir -p "$keys"
  (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$keys/signing-key.pem")
  openssl pkey -in "$keys/signing-key.pem" -pubout -out "$keys/public.pem"
  echo "demo: made a new signing key pair in $keys"
fi
cmake --preset demo >/dev/null
cmake --build --preset demo

# The sample release: the recording program as client and updater, the key
# the program carries, and a few data files of a few MiB.
release=$demo/release
rm -rf "$release"
mkdir -p "$release/config" "$release/bin" "$release/data"
cp "$demo/tools/demo/recording-program.exe" "$release/Korvane.exe"
cp "$demo/tools/demo/recording-program.exe" "$release/Korvane.Updater.exe"
cp "$keys/public.pem" "$release/config/manifest-public.pem"
head -c $((2 << 20)) /dev/urandom >"$release/bin/engine.dll"
head -c $((3 << 20)) /dev/urandom >"$release/data/sounds.pak"
head -c $((4 << 20)) /dev/urandom >"$release/data/textures.pak"
head -c $((5 << 20)) /dev/urandom >"$release/data/world.pak"

run_demo() {
  local prefix=$demo/wineprefix service=$demo/service
  export WINEPREFIX=$prefix WINEDEBUG=-all
  local launcher="$prefix/drive_c/users/${USER:-$(id -un)}/AppData/Roaming/Korvane/launcher"
  # Wine's drive Z: is the Unix root.
  windows_path() { echo "Z:${1//\//\\}"; }

  stop_wineserver "$prefix"

  local xvfb=""
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    echo "demo: the window opens on your display $DISPLAY"
  else
    start_virtual_display
    xvfb=$virtual_display
    echo "demo: the window opens on a virtual display of its own ($DISPLAY)"
  fi

  rm -rf "$service/out" "$service/ready" "$service/stop" "$service/requests.jsonl"
  mkdir -p "$service"
  # Slowed a little, so the window is on screen long enough to be seen.
  echo '{"*": {"chunkBytes": 262144, "chunkDelaySeconds": 0.25}}' >"$service/control.json"
  python3 tools/update-service/update_service.py \
    --release "$release" --version 1.0.0 --sequence 1 --executable Korvane.exe \
    --certs "$service/certificates" --signing-key "$keys/signing-key.pem" --out "$service/out" \
    --control "$service/control.json" --log "$service/requests.jsonl" \
    --ready "$service/ready" --stop-file "$service/stop" --error-log "$service/errors.log" &
  local service_pid=$!
  trap "touch '$service/stop'; wait $service_pid 2>/dev/null; WINEPREFIX='$prefix' wineserver -k 2>/dev/null; ${xvfb:+kill $xvfb 2>/dev/null;} true" EXIT
  for _ in $(seq 300); do [ -s "$service/ready" ] && break; sleep 0.1; done
  grep -q '^ready' "$service/ready" || { echo "demo: the update service did not start" >&2; cat "$service/errors.log" >&2; exit 1; }

  tests/wine-run "$prefix" "$demo/tools/demo/trust-certificate.exe" "$(windows_path "$service/out/ca.der")"

  # First run: nothing is installed yet.
  rm -rf "$launcher"
  echo
  echo "== First run: a fresh installation"
  local run_started
  run_started=$(date +%s.%N)
  tests/wine-run "$prefix" "$demo/Korvane.Bootstrap.exe" &
  local program=$!
  for _ in $(seq 600); do grep -q '"/files/' "$service/requests.jsonl" 2>/dev/null && break; sleep 0.05; done
  # Some files done, others still arriving.
  sleep 3.5
  local screenshot=$demo/screenshot.png geometry
  geometry=$(xwininfo -root -tree 2>/dev/null | awk '/"KORVANE":/ {
    for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+-][0-9]+[+-][0-9]+$/) { print $i; exit } }')
  if [ -n "$geometry" ]; then
    import -window root -crop "$geometry" +repage "$screenshot"
  else
    import -window root "$screenshot"
  fi
  local code=0
  wait "$program" || code=$?
  echo "exit code: $code (after $(since "$run_started") s)"
  echo "installed, under $launcher:"
  (cd "$launcher" && find . -type f ! -name '*.started' -printf '%10s  %P\n' | sort -k2)
  # The started program runs on by itself: give it a moment to leave its record.
  print_record() {
    local record=$1.started
    for _ in $(seq 100); do [ -f "$record" ] && break; sleep 0.1; done
    if [ ! -f "$record" ]; then
      echo "$(basename "$1") was not started"
      return
    fi
    local count=$(($(wc -l <"$record") - 1))
    if [ "$count" -eq 0 ]; then
      echo "$(basename "$1") was started in $(head -n1 "$record") with no arguments"
    else
      echo "$(basename "$1") was started in $(head -n1 "$record") with $count arguments:"
      tail -n +2 "$record" | nl -w2 -s'. ' | sed 's/^/   /'
    fi
  }
  # What the demo must show; anything else makes it end with an error.
  local problems=0
  expect() { if ! eval "$1"; then echo "demo: expected $2" >&2; problems=$((problems + 1)); fi; }
  local versions=$launcher/versions/1.0.0
  print_record "$versions/Korvane.Updater.exe"
  expect '[ "$code" -eq 0 ]' "exit code 0"
  expect '[ "$(wc -l <"$versions/Korvane.Updater.exe.started")" -eq 7 ]' "the updater started with six arguments"
  expect '[ ! -f "$versions/Korvane.exe.started" ]' "the client not started"

  # Second run: the updater would have recorded the release as installed.
  echo
  echo "== Second run: release 1 is installed (current.json says so)"
  printf '{"sequence": 1}\n' >"$launcher/current.json"
  rm -f "$versions"/*.started
  : >"$service/requests.jsonl"
  run_started=$(date +%s.%N)
  code=0
  tests/wine-run "$prefix" "$demo/Korvane.Bootstrap.exe" || code=$?
  echo "exit code: $code (after $(since "$run_started") s)"
  echo "requests: $(wc -l <"$service/requests.jsonl"), of them $(grep -c '"/files/' "$service/requests.jsonl" || true) for files"
  print_record "$versions/Korvane.exe"
  expect '[ "$code" -eq 0 ]' "exit code 0"
  expect '[ "$(wc -l <"$versions/Korvane.exe.started")" -eq 1 ]' "the client started with no arguments"
  expect '[ ! -f "$versions/Korvane.Updater.exe.started" ]' "the updater not started"

  echo
  echo "screenshot of the window during the first run: $screenshot"
  [ "$problems" -eq 0 ]
}

if [ "$(id -u)" -ne 0 ] || ! unshare --net true 2>/dev/null; then
  echo "demo: needs root for a private network (unshare --net): the update service takes 127.0.0.1:443" >&2
  exit 1
fi
source tools/virtual-display.sh
source tools/wine-server.sh
export -f run_demo since start_virtual_display stop_wineserver
export demo release keys
status=0
unshare --net -- bash -c 'ip link set lo up && run_demo' || status=$?
echo "demo wall time: $(since "$demo_started") s"
exit "$status"
