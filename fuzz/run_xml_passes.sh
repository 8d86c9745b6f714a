#!/usr/bin/env bash
# Builds the libFuzzer target of the streamed XML passes (lexical check, worksheet reference
# pass, root tag) with clang and runs it.
#   fuzz/run_xml_passes.sh [seconds] [more libFuzzer options]
# Not part of ctest: run by hand. Corpus and crashes stay in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
command -v clang++ >/dev/null || { echo "fuzz/run_xml_passes.sh needs clang with libFuzzer: apt-get install clang" >&2; exit 1; }
out=build-fuzz
mkdir -p "$out/xml-passes-corpus" "$out/crashes"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. $(pkg-config --cflags libxml-2.0) \
  fuzz/xml_passes_fuzz.cpp repair/xml_lexical_check.cpp repair/cell_references.cpp repair/salvage_xml.cpp \
  $(pkg-config --libs libxml-2.0) -o "$out/xml_passes_fuzz"
cd "$out"
exec ./xml_passes_fuzz -max_total_time="$seconds" -max_len=4096 -artifact_prefix=crashes/ "$@" xml-passes-corpus
