#!/usr/bin/env bash
# Update signature benchmark: the Hub's minisign check (bench/minisign_verify.cpp over the
# Hub's own adapter) against `minisign -V` on the same 64 MiB package, key and signatures, in
# the same run, for both signature forms (pre-hashed "ED" and legacy "Ed"). Whole-process wall
# time, best of 5 each. Goal: hub/minisign <= 1.2.
#   bench/minisign.sh            (HUB_BUILD_DIR defaults to build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HUB_BUILD_DIR:-$root/build}"
size_mib="${SIZE_MIB:-64}"
command -v minisign >/dev/null || { echo "minisign is not installed" >&2; exit 1; }
nice cmake --build "$build" -j2 --target hub_adapters >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

g++ -O2 -std=c++2b -I "$root/host/src" "$root/bench/minisign_verify.cpp" -o "$work/verify" \
  "$build/host/libhub_adapters.a" "$build/host/libhub_core.a" "$build/host/libhub_platform.a" -lcrypto

head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/package.msi"
minisign -G -W -p "$work/update.pub" -s "$work/update.key" >/dev/null </dev/null
minisign -S -s "$work/update.key" -m "$work/package.msi" -x "$work/prehashed.minisig" >/dev/null </dev/null
minisign -S -l -s "$work/update.key" -m "$work/package.msi" -x "$work/legacy.minisig" >/dev/null </dev/null

now() { date +%s.%N; }
# Best wall time of 5 runs of the command, which must succeed.
best_of_5() {
  local best=999 start end
  for _ in 1 2 3 4 5; do
    start=$(now)
    "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    end=$(now)
    best=$(awk -v a="$start" -v b="$end" -v c="$best" 'BEGIN { t = b - a; print (t < c) ? t : c }')
  done
  echo "$best"
}

# A changed package must be refused by both, or the figures mean nothing.
cp "$work/package.msi" "$work/changed.msi"
printf 'x' | dd of="$work/changed.msi" bs=1 seek=1000 conv=notrunc status=none
for form in prehashed legacy; do
  if "$work/verify" "$work/update.pub" "$work/changed.msi" "$work/$form.minisig" 2>/dev/null; then
    echo "the Hub accepted a changed package ($form)" >&2; exit 1
  fi
  if minisign -V -q -p "$work/update.pub" -m "$work/changed.msi" -x "$work/$form.minisig" >/dev/null 2>&1; then
    echo "minisign accepted a changed package ($form)" >&2; exit 1
  fi
done

printf 'minisign verification of a %d MiB package (whole process, best of 5)\n' "$size_mib"
for form in prehashed legacy; do
  hub=$(best_of_5 "$work/verify" "$work/update.pub" "$work/package.msi" "$work/$form.minisig")
  tool=$(best_of_5 minisign -V -q -p "$work/update.pub" -m "$work/package.msi" -x "$work/$form.minisig")
  printf '  %-9s  hub %6.3f s  minisign -V %6.3f s  ratio %.2f (goal <= 1.20)\n' \
    "$form" "$hub" "$tool" "$(awk -v a="$hub" -v b="$tool" 'BEGIN { print a / b }')"
done
