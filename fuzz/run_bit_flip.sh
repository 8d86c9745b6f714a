#!/usr/bin/env bash
# The search of one flipped bit under libFuzzer.
#   fuzz/run_bit_flip.sh [seconds] [more libFuzzer options]
source "$(dirname "$0")/common.sh"
seconds="${1:-600}"
shift || true
mkdir -p "$out/bit_flip-seeds"
fuzz_build bit_flip_fuzz fuzz/bit_flip_fuzz.cpp $(src bit_flip_search.cpp prefix_code.cpp crc32.cpp resume_inflate.cpp run_control.cpp) $(pkg-config --cflags --libs libdeflate) -lz
# Seeds: raw deflate streams of XML at several levels and strategies, two bytes naming a bit first.
/usr/bin/python3 fuzz/deflate_seeds.py "$out/bit_flip-seeds" 0107 2a53 7fff
fuzz_run bit_flip_fuzz "$seconds" -rss_limit_mb=2048 -timeout=20 -max_len=65536 "$@" bit_flip-seeds
