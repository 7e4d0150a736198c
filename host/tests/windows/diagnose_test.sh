#!/usr/bin/env bash
# One case of the connection check through hubctl.exe diagnose --json under Wine, against
# real loopback servers (diagnose_fixture_servers, or the stand-in services): the failing step
# and cause must be the expected ones, and the same as Linux hubctl answers for the same
# server, advice included. A case that Wine's WinHTTP cannot show ends with status 77 (kept
# for real Windows) and says what Wine lacks.
# Usage: diagnose_test.sh CASE FIXTURE_SERVERS WINE HUBCTL_EXE TRUST_CA_EXE LINUX_HUBCTL
#          DEVSERVICES STATE_DIR
set -uo pipefail
case_name=$1 fixture=$2 wine=$3 windows=$4 trust_ca=$5 linux=$6 devservices=$7 state=$8
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mktemp -d /tmp/hub-diagnose-XXXXXX)
dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX" "$dir"
}
trap cleanup EXIT
source "$(dirname "$0")/wine_steps.sh"
die() {
  echo "FAILED ($case_name): $*"
  exit 1
}
# Waits for a file a server writes once it listens.
await() {
  local file=$1 pid=$2 log=$3
  until [[ -s $file ]]; do
    kill -0 "$pid" 2>/dev/null || { cat "$log"; die "a server did not start"; }
    sleep 0.05
  done
}

# The cases: server (a key of servers.json, or a whole address), proxy (a key, or -), whether
# the trusted test authority is installed, and the expected failing step and cause ("-" for
# a pass; "a|b" when either may come, by whether this network has a name server to say no).
cases=(
  'refused|refused|-|no|connect|refused'
  'unknown-name|https://hub-check.invalid/|-|no|name|name-not-found|no-dns-answer'
  'gateway|https://localhost:9/releases/manifest|gatewayProxy|yes|tls|untrusted'
  'name-mismatch|elsewhere|-|yes|tls|name-mismatch'
  'expired|expired|-|yes|tls|expired'
  'not-yet-valid|early|-|yes|tls|not-yet-valid'
  'proxy-password|https://localhost:9/|passwordProxy|yes|connect|proxy-auth-required'
  'captive-portal|portal|-|no|http|something-else-answers'
  'stand-in|stand-in|-|yes|-|-'
)
# Where Wine's WinHTTP cannot tell a cause apart, CASE|what Wine lacks. Such a case is kept
# for real Windows only while hubctl.exe answers as that Wine does; any other answer is judged.
wine_refusal="Wine 8's WinHTTP ends every refused certificate with ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157), without SECURE_FAILURE flags or the server's certificate"
kept_for_windows=(
  "gateway|$wine_refusal"
  "name-mismatch|$wine_refusal"
  "expired|$wine_refusal"
  "not-yet-valid|$wine_refusal"
)
row=
for entry in "${cases[@]}"; do [[ ${entry%%|*} == "$case_name" ]] && row=$entry; done
[[ -n $row ]] || die "no such case"
IFS='|' read -r _ server proxy trust step causes <<<"$row"
causes=${row#*|*|*|*|*|}
wineboot -i >/dev/null 2>&1
wineserver -w
mkdir -p "$dir/servers"
urls=()
if [[ $server == stand-in ]]; then
  # The stand-in services of this test's own, on free ports, by the name "localhost".
  mkdir -p "$dir/services"
  cp -r "$state/installers" "$state/update-key.pem" "$state/update.pub" \
    "$state/manifest-key.pem" "$dir/services/"
  "$devservices" --state-dir "$dir/services" --api-port 0 --https-port 0 \
    --public-host localhost >"$dir/services.log" 2>&1 &
  pids+=($!)
  until grep -qx ready "$dir/services.log"; do
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$dir/services.log"; die "no stand-in services"; }
    sleep 0.05
  done
  summary=$dir/services/devservices.json
  ca=$(jq -r .caCertificate "$summary")
  urls=("$(jq -r .apiUrl "$summary" | sed 's/127\.0\.0\.1/localhost/')/releases/manifest"
    "$(jq -r .updateEndpoint "$summary" | sed 's/127\.0\.0\.1/localhost/')?token=secret")
else
  "$fixture" "$dir/servers" >"$dir/servers.log" 2>&1 &
  pids+=($!)
  await "$dir/servers/servers.json" "${pids[-1]}" "$dir/servers.log"
  summary=$dir/servers/servers.json
  ca=$(jq -r .trustedCa "$summary")
  if [[ $server == *://* ]]; then urls=("$server"); else urls=("$(jq -r ".$server" "$summary")"); fi
fi

# Linux trusts the authority through the Hub's extra-CA file and takes the proxy from
# https_proxy; Windows through the prefix's Root store and the user's Internet settings.
linux_env=(env -u http_proxy -u https_proxy -u all_proxy -u no_proxy -u HTTPS_PROXY -u ALL_PROXY
  -u NO_PROXY)
if [[ $trust == yes ]]; then
  linux_env+=(HALVANE_HUB_EXTRA_CA_CERTS="$ca")
  wine_step "$trust_ca" "$(windows_path "$ca")" || die "cannot trust the test authority"
fi
if [[ $proxy != - ]]; then
  proxy_url=$(jq -r ".$proxy" "$summary")
  linux_env+=(https_proxy="$proxy_url")
  # DefaultConnectionSettings: version 0x46, a counter, flags 3 (direct and named proxy),
  # then the proxy's "host:port", an empty bypass list and no configuration script.
  name=${proxy_url#http://}
  hex=$(printf '%08x' "${#name}" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')
  blob=460000000000000003000000${hex}$(printf '%s' "$name" | od -An -tx1 | tr -d ' \n')0000000000000000
  wine_step reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f >/dev/null 2>&1 ||
    die "cannot set the proxy in the Internet settings"
fi

"${linux_env[@]}" "$linux" diagnose --json "${urls[@]}" >"$dir/linux.json" 2>"$dir/linux.err"
linux_status=$?
wine_step "$windows" diagnose --json "${urls[@]}" >"$dir/windows.json" 2>"$dir/windows.err"
windows_status=$?
tr -d '\r' <"$dir/windows.json" >"$dir/windows.clean"
jq -e . "$dir/windows.clean" >/dev/null 2>&1 || { cat "$dir/windows.json" "$dir/windows.err"; die "hubctl.exe printed no JSON"; }
echo "hubctl.exe diagnose --json ${urls[*]%%\?*}:"
jq '.entries[] | {url, outcome, failedStep, advice, steps: [.steps[] | {step, outcome, cause,
  detail}]}' "$dir/windows.clean"

for entry in "${kept_for_windows[@]}"; do
  if [[ ${entry%%|*} == "$case_name" ]] && jq -e '.entries[0].steps[-1] | .step == "tls" and
    .cause == "tls-failed" and (.detail | contains("12157")) and .certificate == null' \
    "$dir/windows.clean" >/dev/null; then
    echo "SKIP ($case_name): kept for real Windows: ${entry#*|}"
    exit 77
  fi
done

# What both systems must agree on, entry by entry.
agreed='[.entries[] | {outcome, failedStep, advice,
  cause: ([.steps[] | select(.outcome == "failed") | .cause] | first)}]'
windows_view=$(jq -c "$agreed" "$dir/windows.clean")
linux_view=$(jq -c "$agreed" "$dir/linux.json" 2>/dev/null)
failed=0
if [[ $step == - ]]; then
  [[ $windows_status == 0 ]] || { echo "exit status $windows_status, expected 0"; failed=1; }
  jq -e 'all(.entries[]; .outcome == "passed" and (.steps | length) == 5)' "$dir/windows.clean" \
    >/dev/null || { echo "not every entry passed all five steps"; failed=1; }
  grep -q secret "$dir/windows.clean" && { echo "a query reached the report"; failed=1; }
else
  [[ $windows_status == 1 ]] || { echo "exit status $windows_status, expected 1"; failed=1; }
  got_step=$(jq -r '.entries[0].failedStep' "$dir/windows.clean")
  got_cause=$(jq -r '.entries[0].steps[] | select(.outcome == "failed") | .cause' "$dir/windows.clean")
  [[ $got_step == "$step" ]] || { echo "failed at $got_step, expected $step"; failed=1; }
  [[ "|$causes|" == *"|$got_cause|"* ]] || { echo "cause $got_cause, expected $causes"; failed=1; }
fi
if [[ $windows_view != "$linux_view" ]]; then
  echo "Windows and Linux differ:"
  echo "  windows: $windows_view"
  echo "  linux:   $linux_view (exit $linux_status)"
  failed=1
fi
[[ $windows_status == "$linux_status" ]] || { echo "exit status $windows_status, Linux $linux_status"; failed=1; }
((failed)) && { cat "$dir/windows.err"; die "see above"; }
echo "PASSED ($case_name): ${got_cause:-passed} at ${got_step:-every step}, as on Linux"
