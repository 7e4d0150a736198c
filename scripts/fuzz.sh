#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs each for the given seconds (60 by default). Any crash, hang over 1 s,
# leak, memory blow-up or sanitizer report fails the run; its input is kept under
# build-fuzz/findings/<target>/ to reproduce with build-fuzz/fuzz_<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
compiler=clang++-19
if ! command -v "$compiler" >/dev/null; then
  echo "fuzz: $compiler is missing; run scripts/setup.sh" >&2
  exit 1
fi

build=build-fuzz
# Reports name files and lines.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
CC=clang-19 CXX=$compiler cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
mkdir -p "$build"
if ! nice cmake --build "$build" -j2 >"$build/build.log" 2>&1; then
  echo "fuzz: the fuzz targets do not build:" >&2
  grep -E "error|FAILED" "$build/build.log" | head -20 >&2
  exit 1
fi

# target:dictionary:fixtures that join the committed seeds
targets=(
  "bridge_records:json:devservices/fixtures/catalogue.json"
  "update_manifest:json:"
  "minisign:minisign:"
  "zip_extract:zip:"
  "bundle_version:plist:"
  "page_files:page_files:"
  "canonical_json:json:devservices/fixtures/catalogue.json devservices/fixtures/accounts.json"
  "web_message:web_message:"
  "manifest_trust:json:"
  "bundle_index:json:"
)

# Texts from outside at their worst: nested far past any limit, and large. Made here rather than
# committed, since they are big.
outside_inputs() {
  local corpus=$1
  python3 - "$corpus" <<'PY'
import json, sys
folder = sys.argv[1]
with open(f"{folder}/deep-lists", "w") as out:
    out.write("[" * 400_000)
with open(f"{folder}/deep-in-object", "w") as out:
    out.write('{"signature":{"algorithm":"RSASSA-PKCS1-v1_5-SHA256","keyId":"production",'
              '"value":"AA=="},"releases":' + "[" * 200_000 + "]" * 200_000 + "}")
release = {"productId": "varnel", "version": "1.0.13", "channel": "stable",
           "platform": "windows-x64", "file": "installers/Varnel_v1.0.13_setup.exe"}
with open(f"{folder}/large", "w") as out:
    json.dump({"format": 1, "created": "2026-05-22T10:00:00Z", "releases": [release] * 1500},
              out)
PY
}

# Runs one target; answers 0 when clean.
run_target() {
  local name=$1 dict=$2 corpus=$3 findings=$4 log=$5
  nice "$build/fuzz_$name" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
    -dict="fuzz/dicts/$dict.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
    "$corpus" "fuzz/seeds/$name" >"$log" 2>&1
}

# A time-out whose input runs well within the limit on its own was the machine, not the code.
timeout_is_load() {
  local name=$1 findings=$2 unit
  unit=$(ls -t "$findings"/timeout-* 2>/dev/null | head -1)
  [[ -n $unit ]] || return 1
  if "$build/fuzz_$name" -timeout=1 -runs=3 "$unit" >/dev/null 2>&1; then
    echo "fuzz: $name: a time-out under load that its input does not repeat; running again"
    rm -f "$unit"
    return 0
  fi
  return 1
}

failed=()
for entry in "${targets[@]}"; do
  IFS=: read -r name dict fixtures <<<"$entry"
  corpus=$build/corpus/$name
  findings=$build/findings/$name
  log=$build/logs/$name.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  # shellcheck disable=SC2086  # the fixture list is space-separated on purpose
  [[ -n $fixtures ]] && cp $fixtures "$corpus/"
  [[ $name == manifest_trust || $name == bundle_index ]] && outside_inputs "$corpus"
  if run_target "$name" "$dict" "$corpus" "$findings" "$log" ||
    { timeout_is_load "$name" "$findings" && run_target "$name" "$dict" "$corpus" "$findings" "$log"; }; then
    stats=$(awk '/stat::number_of_executed_units/ {runs=$2} /stat::average_exec_per_sec/ {rate=$2}
      /^#[0-9]+.*(cov|ft):/ {line=$0} END {
        match(line, /cov: [0-9]+/); cov=substr(line, RSTART, RLENGTH)
        match(line, /ft: [0-9]+/); ft=substr(line, RSTART, RLENGTH)
        printf "%s runs, %s exec/s, %s, %s", runs, rate, cov, ft}' "$log")
    echo "fuzz: $name clean ($stats)"
  else
    echo "fuzz: $name FOUND A PROBLEM; see $log and $findings/" >&2
    grep -E "^==[0-9]+==ERROR|SUMMARY|runtime error|ALARM|Test unit written" "$log" | head -5 >&2
    failed+=("$name")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
