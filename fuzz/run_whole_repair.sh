#!/usr/bin/env bash
# The whole repair (extraction, bookkeeping, main part, salvage, packing) under libFuzzer.
#   fuzz/run_whole_repair.sh [seconds] [more libFuzzer options]     (FUZZ_JOBS=n runs n processes)
source "$(dirname "$0")/common.sh"
seconds="${1:-600}"
shift || true
mkdir -p "$out/whole-repair-seeds"
fuzz_build whole_repair_fuzz fuzz/whole_repair_fuzz.cpp $(find repair -name '*.cpp') $(container_sources) \
  $(pkg-config --cflags --libs libxml-2.0 tinyxml2 libzip libdeflate libisal) -lz -lpthread
/usr/bin/python3 fuzz/package_seeds.py "$out/whole-repair-seeds"
jobs="${FUZZ_JOBS:-1}"
fuzz_run whole_repair_fuzz "$seconds" -jobs="$jobs" -workers="$jobs" -rss_limit_mb=2048 -timeout=30 -max_len=32768 "$@" whole-repair-seeds
