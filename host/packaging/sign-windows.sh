#!/usr/bin/env bash
# Signs Windows programs and packages in place with Authenticode (osslsigncode): the certificate
# is the PKCS#12 file HUB_SIGNING_PFX names, its password the first line of the file
# HUB_SIGNING_PASSWORD_FILE names; HUB_SIGNING_TIMESTAMP_URL, when set, adds an RFC 3161 time
# stamp. Without HUB_SIGNING_PFX it leaves the files as they are.
# Usage: sign-windows.sh FILE...
set -euo pipefail
[[ -n ${HUB_SIGNING_PFX:-} ]] || exit 0
if [[ ! -f $HUB_SIGNING_PFX ]]; then
  echo "sign-windows: HUB_SIGNING_PFX names no file: $HUB_SIGNING_PFX" >&2
  exit 1
fi
if [[ -z ${HUB_SIGNING_PASSWORD_FILE:-} || ! -f $HUB_SIGNING_PASSWORD_FILE ]]; then
  echo "sign-windows: HUB_SIGNING_PASSWORD_FILE must name the certificate's password file" >&2
  exit 1
fi
for file; do
  # Into a new file first: a failed signing leaves the unsigned file, never half a signature.
  if ! osslsigncode sign -pkcs12 "$HUB_SIGNING_PFX" -readpass "$HUB_SIGNING_PASSWORD_FILE" \
    -h sha256 -n "Halvane Hub" ${HUB_SIGNING_TIMESTAMP_URL:+-ts "$HUB_SIGNING_TIMESTAMP_URL"} \
    -in "$file" -out "$file.signed" >"$file.signing.log" 2>&1; then
    cat "$file.signing.log" >&2
    rm -f "$file.signed" "$file.signing.log"
    echo "sign-windows: could not sign $file" >&2
    exit 1
  fi
  rm -f "$file.signing.log"
  mv "$file.signed" "$file"
done
