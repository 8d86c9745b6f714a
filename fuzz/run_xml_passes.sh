#!/usr/bin/env bash
# The streamed XML passes (lexical check, worksheet reference pass, root tag) under libFuzzer.
#   fuzz/run_xml_passes.sh [seconds] [more libFuzzer options]
source "$(dirname "$0")/common.sh"
seconds="${1:-600}"
shift || true
fuzz_build xml_passes_fuzz $(pkg-config --cflags libxml-2.0) fuzz/xml_passes_fuzz.cpp \
  $(src xml_lexical_check.cpp markup.cpp cell_references.cpp salvage_xml.cpp well_formed.cpp parallel_chunks.cpp salvage_stop.cpp) port/*.cpp port/posix/*.cpp \
  $(pkg-config --libs libxml-2.0) -lpthread
fuzz_run xml_passes_fuzz "$seconds" -max_len=4096 "$@"
