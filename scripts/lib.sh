# Shared by the project's scripts. STATE_DIR holds the stand-in services' keys, certificates
# and installers; the page and host of the local configuration are built against its keys.
STATE_DIR=${HALVANE_STATE_DIR:-$PWD/.devservices}
DEVSERVICES=build/devservices/halvane-devservices

# Starts the stand-in services once so their keys and installers exist, then stops them.
ensure_devservices_state() {
  if [[ -f "$STATE_DIR/manifest-public.pem" && -f "$STATE_DIR/update.pub" && -f "$STATE_DIR/ca.pem" ]]; then
    return
  fi
  mkdir -p "$STATE_DIR"
  echo "build: preparing the stand-in services' keys and installers in $STATE_DIR"
  local log="$STATE_DIR/first-start.log"
  "$DEVSERVICES" --state-dir "$STATE_DIR" >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 600); do
    grep -qx ready "$log" && break
    kill -0 "$pid" 2>/dev/null || { cat "$log"; return 1; }
    sleep 0.2
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # Re-running the configure step picks up the update key now that it exists.
  cmake -S . -B build -DHUB_UPDATE_PUBKEY_FILE="$STATE_DIR/update.pub" \
    -DHUB_MANIFEST_PUBLIC_KEY_FILE="$STATE_DIR/manifest-public.pem" >/dev/null
}

# The page of the local configuration: a production build that trusts the stand-in's key.
page_build_env() {
  unset SOFTWARE_CENTER_API_URL
  if [[ -f "$STATE_DIR/manifest-public.pem" ]]; then
    SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM="$(cat "$STATE_DIR/manifest-public.pem")"
    export SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM
  fi
  export SOFTWARE_CENTER_SHOW_PASSWORD_FALLBACK=true
}

# Runs a command under a fresh X server when this machine has no display.
with_display() {
  if [[ -n "${DISPLAY:-}" ]]; then "$@"; else xvfb-run -a -s "-screen 0 1280x800x24" "$@"; fi
}

# Inside a D-Bus session of the caller's own: a throw-away unlocked keyring, so the credential
# store is real and nothing touches the user's own keyring. Removed when the shell exits.
start_test_keyring() {
  TEST_KEYRING_HOME=$(mktemp -d)
  trap 'rm -rf "$TEST_KEYRING_HOME"' EXIT
  eval "$(printf 'hub-tests\n' | XDG_DATA_HOME=$TEST_KEYRING_HOME gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
}
