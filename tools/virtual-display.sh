# Sourced by the scripts that show windows. start_virtual_display starts an
# Xvfb on a display number that Xvfb picks itself, waits until it is up,
# exports DISPLAY and leaves the server's process id in virtual_display.
start_virtual_display() {
  local number_file
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" </dev/null >/dev/null 2>&1 &
  virtual_display=$!
  for _ in $(seq 50); do [ -s "$number_file" ] && break; sleep 0.1; done
  export DISPLAY=:$(head -n1 "$number_file")
  rm -f "$number_file"
}
