#!/usr/bin/env bash
# The Windows release build, as the maker runs it, with throw-away settings made here: a
# minisign update key, a manifest key, an Authenticode certificate of a test authority, and a
# stand-in for the Evergreen bootstrapper.
#   - Without a certificate the build says in one line that it is unsigned, and is.
#   - With one, each program, the MSI, the setup and the programs inside both packages pass
#     `osslsigncode verify` against the test authority alone; the packaged programs carry their
#     package's installer kind (a marker written after signing would break the signature).
#   - No release program, package or file unpacked from a package holds a loopback address or
#     a test switch's name, in UTF-8 or UTF-16 (the same search finds the names in the local
#     build's hubctl.exe). The release hubctl.exe, asked under Wine for an update with the
#     endpoint switch set to a loopback address, names the release endpoint.
# Usage: release_build_test.sh BOOTSTRAPPER_STAND_IN LOCAL_HUBCTL FOLDER
# Runs Wine in WINEPREFIX when it is set (scripts/test-windows.sh sets it), else in its own.
set -uo pipefail
cd "$(dirname "$0")/../../.."
stand_in=$(realpath "$1") local_hubctl=$(realpath "$2") release=$(realpath -m "$3")
work=$(mktemp -d)
own_prefix=
cleanup() {
  [[ -n $own_prefix ]] && { wineserver -k 2>/dev/null; rm -rf "$own_prefix"; }
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
started=$SECONDS

# The maker's settings, thrown away after the test. No simulation or test setting of the
# environment the tests run in reaches the release page.
for name in $(compgen -e); do
  [[ $name == SOFTWARE_CENTER_* || $name == HUB_UPDATE_* || $name == HUB_SIGNING_* ]] && unset "$name"
done
minisign -G -W -p "$work/update.pub" -s "$work/update.key" >/dev/null </dev/null
export HUB_RELEASE_UPDATE_PUBKEY_FILE=$work/update.pub
export HUB_RELEASE_UPDATE_ENDPOINT=https://updates.halvane.example/hub/latest.json
export SOFTWARE_CENTER_API_URL=https://accounts.halvane.example
SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM=$(openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null |
  openssl pkey -pubout)
export SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM
export HUB_WEBVIEW2_BOOTSTRAPPER=$stand_in

# A test authority and a code-signing certificate it issued, in a PKCS#12 file with a password.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
  -subj "/CN=Halvane Hub Test Authority" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/signer.key" -out "$work/signer.csr" \
  -subj "/CN=Halvane Test Signer/O=Halvane" 2>/dev/null
printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n' >"$work/signer.ext"
openssl x509 -req -in "$work/signer.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -out "$work/signer.pem" -days 2 -extfile "$work/signer.ext" 2>/dev/null
printf 'throw away %s\n' "$RANDOM$RANDOM" >"$work/password.txt"
openssl pkcs12 -export -in "$work/signer.pem" -inkey "$work/signer.key" -certfile "$work/ca.pem" \
  -out "$work/signer.pfx" -passout "file:$work/password.txt"

msi=$release/packages/halvane-hub-0.1.9-x64.msi
setup=$release/packages/halvane-hub-0.1.9-x64-setup.exe
verified() { osslsigncode verify -in "$1" -CAfile "$work/ca.pem" >"$work/verify.log" 2>&1; }

# Without a certificate.
bash scripts/build-windows.sh --release "$release" >"$work/unsigned.log" 2>&1 ||
  { cat "$work/unsigned.log"; echo "FAILED: the release build without a certificate"; exit 1; }
said=$(grep -ci unsigned "$work/unsigned.log")
[[ $said == 1 ]] || fail "the unsigned release said so in $said lines: $(cat "$work/unsigned.log")"
for file in "$release/halvane-hub.exe" "$msi"; do
  verified "$file" && fail "$file of the unsigned release passes verification"
done

# With the certificate: only the packages and the programs beside them are made again.
HUB_SIGNING_PFX=$work/signer.pfx HUB_SIGNING_PASSWORD_FILE=$work/password.txt \
  bash scripts/build-windows.sh --release "$release" >"$work/signed.log" 2>&1 ||
  { cat "$work/signed.log"; echo "FAILED: the release build with a certificate"; exit 1; }
grep -qi unsigned "$work/signed.log" && fail "the signed release says it is unsigned"

# What each package holds, unpacked.
msiextract -C "$work/msi" "$msi" >/dev/null || fail "msiextract could not read the MSI"
7zz x -o"$work/setup" "$setup" >/dev/null || fail "7zz could not read the setup"
msi_files="$work/msi/Halvane Hub"
marker() { LC_ALL=C grep -aoE 'HALVANE-HUB-INSTALLER-KIND:[a-z]*' "$1" | head -n1 | cut -d: -f2; }
signed=("$release/halvane-hub.exe" "$release/hubctl.exe" "$msi" "$setup" "$work/setup/uninstall.exe")
for program in halvane-hub.exe hubctl.exe; do
  signed+=("$msi_files/$program" "$work/setup/$program")
  [[ $(marker "$msi_files/$program") == msi ]] || fail "the MSI's $program is not marked msi"
  [[ $(marker "$work/setup/$program") == nsis ]] || fail "the setup's $program is not marked nsis"
done
for file in "${signed[@]}"; do
  if [[ ! -f $file ]]; then
    fail "no $file"
  elif ! verified "$file"; then
    fail "$file does not pass osslsigncode verify: $(grep -iE 'mismatch|fail|error' "$work/verify.log" | head -n3)"
  fi
done
[[ -f $msi_files/MicrosoftEdgeWebview2Setup.exe ]] || fail "the MSI does not carry the bootstrapper"
[[ -n $(find "$work/setup" -name MicrosoftEdgeWebview2Setup.exe) ]] ||
  fail "the setup does not carry the bootstrapper"

# The strings of every release program and package, and of what the packages unpack to.
utf16() { sed 's/[^[:alnum:]]/\\&/g; s/\(\\\?.\)/\1\\x00/g' <<<"$1"; }
holds() {
  LC_ALL=C grep -qaF -- "$2" "$1" || LC_ALL=C grep -qaP -- "$(utf16 "$2")" "$1"
}
mapfile -t switches < <(grep -oE '"HALVANE_HUB_[A-Z_]+"' host/src/core/test_switches.cpp | tr -d '"' | sort -u)
((${#switches[@]} >= 4)) || fail "the test switches' names were not found in test_switches.cpp"
for name in "${switches[@]}"; do
  holds "$local_hubctl" "$name" || fail "the search does not find $name in the local hubctl.exe"
done
forbidden=("${switches[@]}" 127.0.0.1 ://localhost '[::1]')
mapfile -t files < <(find "$release"/*.exe "$release"/*.dll "$msi" "$setup" "$work/msi" "$work/setup" -type f)
for file in "${files[@]}"; do
  for text in "${forbidden[@]}"; do
    holds "$file" "$text" && fail "${file#"$work/"} holds $text"
  done
done
grep -rqF "$SOFTWARE_CENTER_API_URL" "$release/page" || fail "the release page does not hold its service address"

# The endpoint the release programs ask: the address does not resolve, and the error names it.
if [[ -z ${WINEPREFIX:-} ]]; then
  own_prefix=$(mktemp -d /tmp/hub-release-XXXXXX)
  export WINEPREFIX=$own_prefix WINEDEBUG=-all
  wineboot -i >/dev/null 2>&1
fi
asked=$(HALVANE_HUB_UPDATE_ENDPOINT=https://127.0.0.1:9/hub/latest.json \
  wine "$release/hubctl.exe" invoke hub_update_check 2>&1 | tr -d '\r')
[[ $asked == *"url ($HUB_RELEASE_UPDATE_ENDPOINT)"* ]] ||
  fail "the release hubctl.exe asked for an update: $asked"

((failed)) && exit 1
echo "release build: unsigned said so once; ${#signed[@]} files signed and verified; ${#files[@]} files" \
  "free of ${#forbidden[@]} forbidden strings; $((SECONDS - started)) s"
