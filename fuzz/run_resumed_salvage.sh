#!/usr/bin/env bash
# The salvage after gaps and the mender under libFuzzer.
#   fuzz/run_resumed_salvage.sh [seconds] [more libFuzzer options]
source "$(dirname "$0")/common.sh"
seconds="${1:-600}"
shift || true
fuzz_build resumed_salvage_fuzz $(pkg-config --cflags libxml-2.0) fuzz/resumed_salvage_fuzz.cpp repair/resumed_salvage.cpp \
  repair/xml_mend.cpp xmlcheck/xml_lexical_check.cpp repair/salvage_xml.cpp repair/cell_references.cpp repair/parallel_chunks.cpp repair/salvage_stop.cpp \
  port/*.cpp port/posix/*.cpp $(pkg-config --libs libxml-2.0) -lpthread
fuzz_run resumed_salvage_fuzz "$seconds" -max_len=4096 -rss_limit_mb=1024 "$@"
