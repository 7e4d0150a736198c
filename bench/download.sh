#!/usr/bin/env bash
# Download benchmark: download_installer (through hubctl) of a 256 MiB installer over loopback
# HTTPS against curl on the same address, best of 5 runs each (RUNS=N), plus the peak resident
# memory of both. The references: `curl -s -o FILE` (goal: hub/curl >= 0.8) and
# `curl -s -o FILE && sha256sum FILE`, what a careful user does by hand; `curl -o /dev/null`
# is shown too. Each side writes a new file: the previous run's file is removed first. Goal:
# Hub peak RSS <= file size + 32 MiB. The Hub also runs with an onProgress channel attached
# (its messages on standard error): goal, progress costs under 2% of throughput. A re-download
# is measured too: the Hub's and curl's target files are left in place from the run before.
# Ratios taken while the 1-minute load average is above 0.5 are marked "loaded".
#   bench/download.sh            (HUB_BUILD_DIR defaults to build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HUB_BUILD_DIR:-$root/build}"
hubctl="$build/host/hubctl"
size_mib="${SIZE_MIB:-256}"
runs="${RUNS:-5}"
[[ -x "$hubctl" ]] || { echo "no hubctl at $hubctl: build first" >&2; exit 1; }

read -r load1 load5 load15 _ < /proc/loadavg
if awk -v l="$load1" 'BEGIN { exit !(l > 0.5) }'; then
  loaded=" (loaded)"
  echo "load average at start: $load1 $load5 $load15: LOADED (above 0.5); only ratios from a quiet machine count"
else
  loaded=""
  echo "load average at start: $load1 $load5 $load15: quiet"
fi

work="$(mktemp -d)"
server_pid=""
cleanup() { [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# A CA of this run and a certificate for 127.0.0.1.
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -days 1 -subj '/CN=Bench CA' -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req $ec -subj '/CN=127.0.0.1' -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > "$work/server.ext"
openssl x509 -req -days 1 -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

g++ -O2 -std=c++17 "$root/bench/https_file_server.cpp" -o "$work/server" \
  $(pkg-config --cflags --libs cpp-httplib) -lssl -lcrypto -pthread
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/installer.exe"
digest="$(sha256sum "$work/installer.exe" | cut -d' ' -f1)"

"$work/server" "$work/server.pem" "$work/server.key" "$work/installer.exe" > "$work/port" &
server_pid=$!
for _ in $(seq 600); do [[ -s "$work/port" ]] && break; sleep 0.05; done
[[ -s "$work/port" ]] || { echo "the file server did not start" >&2; exit 1; }
url="https://127.0.0.1:$(cat "$work/port")/file"

args="{\"release\":{\"productId\":\"varnel\",\"version\":\"1.0.13\",\"platform\":\"windows-x64\",\
\"url\":\"https://cdn.halvane.test/varnel/Varnel_v1.0.13_setup.exe\",\"sha256\":\"$digest\",\
\"installerKind\":\"exe\"},\"downloadUrl\":\"$url\"}"

progress_args="${args%\}},\"onProgress\":{\"__channel__\":1}}"

now() { date +%s.%N; }
# Runs the command under GNU time; prints "seconds peak-kB cpu-seconds".
measure() {
  local start end
  start=$(now)
  /usr/bin/time -v -o "$work/time" "$@" > "$work/out" 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
  end=$(now)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') \
$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time") \
$(awk -F': ' '/User time|System time/ {cpu += $2} END {print cpu}' "$work/time")"
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
hub_best=999; progress_best=999; hub_cpu=999; progress_cpu=999; curl_best=999; file_best=999
sum_best=999; hub_rss=0; curl_rss=0; hub_again_best=999; file_again_best=999
saved="$work/home/Downloads/Halvane/Hub/Varnel_v1.0.13_setup.exe"
for run in $(seq "$runs"); do
  # Which of the two Hub runs goes first alternates, so neither always meets the disk still
  # busy with the previous run's file. The re-download keeps the file the run before wrote.
  for kind in $( ((run % 2)) && echo "plain progress" || echo "progress plain") again; do
    [[ $kind == again ]] || rm -f "$saved"
    if [[ $kind == again ]]; then
      [[ -f "$saved" ]] || { echo "no earlier file to download over" >&2; exit 1; }
      read -r t rss _ < <(measure env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        HALVANE_HUB_EXTRA_CA_CERTS="$work/ca.pem" "$hubctl" invoke download_installer "$args")
      grep -q "\"sha256\":\"$digest\"" "$work/out" || { echo "hub answer: $(cat "$work/out")" >&2; exit 1; }
      hub_again_best=$(min "$t" "$hub_again_best"); ((rss > hub_rss)) && hub_rss=$rss
    elif [[ $kind == plain ]]; then
      read -r t rss cpu < <(measure env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        HALVANE_HUB_EXTRA_CA_CERTS="$work/ca.pem" "$hubctl" invoke download_installer "$args")
      hub_cpu=$(min "$cpu" "$hub_cpu")
      grep -q "\"sha256\":\"$digest\"" "$work/out" || { echo "hub answer: $(cat "$work/out")" >&2; exit 1; }
      hub_best=$(min "$t" "$hub_best"); ((rss > hub_rss)) && hub_rss=$rss
    else
      read -r t rss cpu < <(measure env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        HALVANE_HUB_EXTRA_CA_CERTS="$work/ca.pem" "$hubctl" invoke download_installer "$progress_args")
      progress_cpu=$(min "$cpu" "$progress_cpu")
      grep -q "\"received\":$((size_mib * 1024 * 1024)),\"total\":$((size_mib * 1024 * 1024))" "$work/err" \
        || { echo "no final progress message: $(tail -3 "$work/err")" >&2; exit 1; }
      progress_best=$(min "$t" "$progress_best"); ((rss > hub_rss)) && hub_rss=$rss
      progress_messages=$(grep -c '"message"' "$work/err")
    fi
  done
  read -r t rss _ < <(measure curl -s -o /dev/null --cacert "$work/ca.pem" "$url")
  curl_best=$(min "$t" "$curl_best"); ((rss > curl_rss)) && curl_rss=$rss
  rm -f "$work/curl.out"
  read -r t rss _ < <(measure curl -s -o "$work/curl.out" --cacert "$work/ca.pem" "$url")
  file_best=$(min "$t" "$file_best")
  read -r t _ _ < <(measure curl -s -o "$work/curl.out" --cacert "$work/ca.pem" "$url")
  file_again_best=$(min "$t" "$file_again_best")
  rm -f "$work/curl.out"
  read -r t _ _ < <(measure sh -c 'curl -s -o "$1" --cacert "$2" "$3" && sha256sum "$1"' sh \
    "$work/curl.out" "$work/ca.pem" "$url")
  grep -q "^$digest " "$work/out" || { echo "sha256sum: $(cat "$work/out")" >&2; exit 1; }
  sum_best=$(min "$t" "$sum_best")
  rm -f "$work/curl.out"
done
cmp -s "$work/installer.exe" "$saved" \
  || { echo "saved file differs" >&2; exit 1; }

mib=$size_mib
printf 'download of %d MiB over loopback HTTPS (best of %d)\n' "$mib" "$runs"
printf '  hub  download_installer  %6.3f s  %7.1f MiB/s  peak RSS %4d MiB (goal <= %d)\n' \
  "$hub_best" "$(div "$mib" "$hub_best")" "$((hub_rss / 1024))" "$((mib + 32))"
printf '  hub  with onProgress     %6.3f s  %7.1f MiB/s  %d progress messages\n' \
  "$progress_best" "$(div "$mib" "$progress_best")" "$progress_messages"
printf '  curl -s -o /dev/null     %6.3f s  %7.1f MiB/s  peak RSS %4d MiB\n' \
  "$curl_best" "$(div "$mib" "$curl_best")" "$((curl_rss / 1024))"
printf '  curl -s -o FILE          %6.3f s  %7.1f MiB/s\n' "$file_best" "$(div "$mib" "$file_best")"
printf '  hub  over its own file   %6.3f s  %7.1f MiB/s\n' "$hub_again_best" "$(div "$mib" "$hub_again_best")"
printf '  curl -o over its FILE    %6.3f s  %7.1f MiB/s\n' "$file_again_best" "$(div "$mib" "$file_again_best")"
printf '  curl -o FILE && sha256sum %5.3f s  %7.1f MiB/s\n' "$sum_best" "$(div "$mib" "$sum_best")"
printf '  throughput ratio hub/(curl -o FILE) %.2f (goal >= 0.80); hub/(curl && sha256sum) %.2f; hub/(curl -o /dev/null) %.2f%s\n' \
  "$(div "$file_best" "$hub_best")" "$(div "$sum_best" "$hub_best")" "$(div "$curl_best" "$hub_best")" "$loaded"
printf '  re-download ratio hub/(curl -o FILE), both over an existing file %.2f (goal >= 0.80)%s\n' \
  "$(div "$file_again_best" "$hub_again_best")" "$loaded"
# CPU time as well: on a busy machine it varies far less than the wall clock.
printf '  progress cost %.1f%% of throughput (goal < 2%%); CPU %.3f s without, %.3f s with (%+.1f%%)\n' \
  "$(awk -v a="$hub_best" -v b="$progress_best" 'BEGIN { print (b / a - 1) * 100 }')" \
  "$hub_cpu" "$progress_cpu" "$(awk -v a="$hub_cpu" -v b="$progress_cpu" 'BEGIN { print (b / a - 1) * 100 }')"
