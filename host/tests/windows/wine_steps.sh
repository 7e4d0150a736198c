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
