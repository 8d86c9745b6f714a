#!/usr/bin/env bash
# Builds the resuming deflate decoder's libFuzzer target with clang and runs it.
#   fuzz/run.sh [seconds] [more libFuzzer options]     (FUZZ_JOBS=n runs n processes)
# Not part of ctest: run by hand. Corpus and crashes stay in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
command -v clang++ >/dev/null || { echo "fuzz/run.sh needs clang with libFuzzer: apt-get install clang" >&2; exit 1; }
out=build-fuzz
mkdir -p "$out/corpus" "$out/seeds" "$out/crashes"
clang++ -std=c++20 -O2 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
  fuzz/resume_inflate_fuzz.cpp deflate/resume_inflate.cpp deflate/prefix_code.cpp limits/run_control.cpp port/*.cpp port/posix/*.cpp -lz -o "$out/resume_inflate_fuzz"
# Seeds: raw deflate streams of XML at several levels and strategies, four option bytes first.
/usr/bin/python3 fuzz/deflate_seeds.py "$out/seeds" 00100f00 0c100f00
# With several jobs libFuzzer writes one log per job into the current folder: keep them in build-fuzz/.
cd "$out"
exec ./resume_inflate_fuzz -jobs="${FUZZ_JOBS:-1}" -workers="${FUZZ_JOBS:-1}" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=20 \
  -max_len=65536 -artifact_prefix=crashes/ "$@" corpus seeds
