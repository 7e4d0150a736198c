# Sourced by the tests that make a Wine prefix of their own, with WINEPREFIX exported and the
# wine command in $wine. Debian's wineserver ends as soon as its last program has, and a program
# started while it ends has, rarely, failed here: an uninstall that could not find its package,
# a registry query that answered nothing. So each step starts Wine only once the last server
# has gone, and paths are named without starting Wine at all.

# A Unix path as Wine names it: every prefix maps Z: to /.
windows_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}

# Runs a Windows program and waits until every program it started in the prefix has ended.
wine_step() {
  "$wine" "$@"
  local status=$?
  wineserver -w
  return $status
}

# An X server of the caller's own, on a free display: sets xvfb_pid (the caller ends it) and
# exports DISPLAY. Xvfb writes the display's number into FOLDER/display once it is ready.
# Usage: start_own_x_server WxH FOLDER
start_own_x_server() {
  local screen=$1 folder=$2 number=
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$folder/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 300); do
    # A whole line: the number is written.
    read -r number <"$folder/display" && [[ -n $number ]] && break
    number=
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $number ]] || return 1
  export DISPLAY=":$number"
}
