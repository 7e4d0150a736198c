#!/usr/bin/env bash
# The Hub's main job on one machine: builds everything in the local configuration, starts the
# stand-in services, prepares a Wine prefix with Varnel 1.0.9 and Brevik 1.0.0 installed (so
# the library shows an update and an install), and opens the Hub against them. Without a
# display it runs under Xvfb and saves a screenshot. Ctrl-C stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
source scripts/lib.sh

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n "${WINEPREFIX:-}" ]] && wineserver -k 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$DEVSERVICES" --state-dir "$STATE_DIR" >"$STATE_DIR/devservices.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do grep -qx ready "$STATE_DIR/devservices.log" && break; sleep 0.2; done
grep -qx ready "$STATE_DIR/devservices.log" || { cat "$STATE_DIR/devservices.log"; exit 1; }

export WINEPREFIX="$STATE_DIR/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f "$WINEPREFIX/.halvane-seeded" ]]; then
  echo "run-hub: preparing a Wine prefix with Varnel 1.0.9 and Brevik 1.0.0 in $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver -w
  node -e '
    const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    for (const want of [["varnel", "1.0.9"], ["brevik", "1.0.0"]]) {
      const i = s.installers.find((x) => x.productId === want[0] && x.version === want[1]);
      if (!i) { console.error("no installer for " + want.join(" ")); process.exit(1); }
      console.log(i.file);
    }' "$STATE_DIR/devservices.json" | while read -r installer; do
    wine "$installer" >/dev/null 2>&1
    wineserver -w
  done
  touch "$WINEPREFIX/.halvane-seeded"
fi

export HALVANE_HUB_EXTRA_CA_CERTS="$STATE_DIR/ca.pem"
node -e '
  const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  console.log(`run-hub: stand-in services at ${s.apiUrl} and ${s.httpsUrl}`);
  console.log(`run-hub: demo account ${s.demoAccount.email} / ${s.demoAccount.password}`);' "$STATE_DIR/devservices.json"

if [[ -n "${DISPLAY:-}" ]]; then
  build/host/halvane-hub &
  pids+=($!)
  wait "${pids[-1]}"
else
  display=":$((200 + RANDOM % 300))"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  DISPLAY=$display build/host/halvane-hub &
  hub=$!
  pids+=($hub)
  sleep 6
  shot="$PWD/build/hub-screenshot.png"
  DISPLAY=$display import -window root -crop 1120x720+0+0 "$shot"
  echo "run-hub: no display here, so the Hub runs under Xvfb ($display); screenshot saved to $shot"
  echo "run-hub: press Ctrl-C to stop the Hub and the stand-in services"
  wait "$hub"
fi
