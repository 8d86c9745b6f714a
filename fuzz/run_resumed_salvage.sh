#!/usr/bin/env bash
# Builds the libFuzzer target of the salvage after gaps and the mender with clang and runs it.
#   fuzz/run_resumed_salvage.sh [seconds] [more libFuzzer options]
# Not part of ctest: run by hand. Corpus and crashes stay in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
command -v clang++ >/dev/null || { echo "fuzz/run_resumed_salvage.sh needs clang with libFuzzer: apt-get install clang" >&2; exit 1; }
out=build-fuzz
mkdir -p "$out/resumed-salvage-corpus" "$out/crashes"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. $(pkg-config --cflags libxml-2.0) \
  fuzz/resumed_salvage_fuzz.cpp repair/resumed_salvage.cpp repair/xml_mend.cpp repair/xml_lexical_check.cpp repair/salvage_xml.cpp \
  $(pkg-config --libs libxml-2.0) -o "$out/resumed_salvage_fuzz"
cd "$out"
exec ./resumed_salvage_fuzz -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 -artifact_prefix=crashes/ "$@" resumed-salvage-corpus
