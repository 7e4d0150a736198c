#!/usr/bin/env bash
# Runs a Windows test program under Wine with the HTTPS fixture server on loopback: a CA and
# a certificate for localhost made for this run, HUB_TEST_HTTPS (the server's address) and
# HUB_TEST_CA (the CA's PEM file as a Windows path) in the environment. RSA keys and a DNS
# name, because Wine's certificate checks match neither P-256 issuers nor IP-address names.
# Usage: with_https_server.sh SERVER WINE PROGRAM [ARGS...]
set -euo pipefail
server=$1 wine=$2
shift 2
dir=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

rsa=(-newkey rsa:2048 -nodes)
openssl req -x509 "${rsa[@]}" -days 2 -subj "/CN=Hub Windows Test CA" -keyout "$dir/ca.key" \
  -out "$dir/ca.pem" 2>/dev/null
openssl req "${rsa[@]}" -subj "/CN=localhost" -keyout "$dir/server.key" -out "$dir/server.csr" \
  2>/dev/null
printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$dir/server.ext"
openssl x509 -req -days 2 -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
  -CAcreateserial -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null

"$server" "$dir/server.pem" "$dir/server.key" "$dir/port" &
pid=$!
for _ in $(seq 1 500); do
  [[ -f $dir/port ]] && break
  kill -0 "$pid" 2>/dev/null || { echo "the HTTPS fixture server did not start" >&2; exit 1; }
  sleep 0.02
done
HUB_TEST_HTTPS="https://localhost:$(cat "$dir/port")"
HUB_TEST_CA=$(winepath -w "$dir/ca.pem" 2>/dev/null)
export HUB_TEST_HTTPS HUB_TEST_CA
"$wine" "$@"
