#!/usr/bin/env bash
# The salvage after gaps and the mender under libFuzzer.
#   fuzz/run_resumed_salvage.sh [seconds] [more libFuzzer options]
source "$(dirname "$0")/common.sh"
seconds="${1:-600}"
shift || true
fuzz_build resumed_salvage_fuzz $(pkg-config --cflags libxml-2.0) fuzz/resumed_salvage_fuzz.cpp \
  $(src resumed_salvage.cpp xml_mend.cpp xml_lexical_check.cpp markup.cpp salvage_xml.cpp well_formed.cpp cell_references.cpp parallel_chunks.cpp salvage_stop.cpp) \
  port/*.cpp port/posix/*.cpp $(pkg-config --libs libxml-2.0) -lpthread
fuzz_run resumed_salvage_fuzz "$seconds" -max_len=4096 -rss_limit_mb=1024 "$@"
