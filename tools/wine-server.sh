# Sourced by the scripts that run Windows programs in a network namespace of
# their own. Wine's sockets belong to the wineserver, so a server left from an
# earlier run would take the programs' connections into that run's network:
# stop_wineserver PREFIX ends the prefix's server and waits until it is gone,
# and the next program starts one here.
stop_wineserver() {
  if WINEPREFIX=$1 wineserver -k 2>/dev/null; then
    WINEPREFIX=$1 wineserver -w 2>/dev/null || true
  fi
}
