#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour checks) and runs each
# for FUZZ_SECONDS (default 120). Usage: scripts/fuzz.sh [target ...]; corpora go to build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-fuzz
mkdir -p "$out"
seconds="${FUZZ_SECONDS:-120}"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I. $(pkg-config --cflags libxml-2.0))
libs=($(pkg-config --libs libxml-2.0))
declare -A sources=(
  [xml_passes_fuzz]="fuzz/xml_passes_fuzz.cpp repair/xml_lexical_check.cpp repair/cell_references.cpp repair/salvage_xml.cpp"
)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${!sources[@]}")
for t in "${targets[@]}"; do
  # shellcheck disable=SC2086
  clang++ "${flags[@]}" ${sources[$t]} "${libs[@]}" -o "$out/$t"
  mkdir -p "$out/$t-corpus"
  "$out/$t" -max_total_time="$seconds" -max_len=4096 "$out/$t-corpus"
done
