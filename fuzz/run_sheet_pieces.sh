#!/usr/bin/env bash
# The passes over a large worksheet in pieces under libFuzzer (each input makes a sheet of about
# 1.6 MB, so a run does a few dozen inputs a second).
#   fuzz/run_sheet_pieces.sh [seconds] [more libFuzzer options]
source "$(dirname "$0")/common.sh"
seconds="${1:-600}"
shift || true
fuzz_build sheet_pieces_fuzz $(pkg-config --cflags libxml-2.0) fuzz/sheet_pieces_fuzz.cpp \
  $(src salvage_xml.cpp markup.cpp well_formed.cpp cell_references.cpp parallel_chunks.cpp salvage_stop.cpp) port/*.cpp port/posix/*.cpp $(pkg-config --libs libxml-2.0) -lpthread
seeds="$out/sheet_pieces_fuzz-corpus"
if [ -z "$(ls -A "$seeds")" ]; then
  printf '\x00<?xml version="1.0"?><worksheet xmlns="urn:s"><cols><col min="1" max="1" style="3"/></cols><sheetData>\x01<row r="1" s="4"><c r="A1" t="s" s="1"><v>9</v></c><c r="B1"><v>2</v></c></row>\x01</sheetData></worksheet>' > "$seeds/whole"
  printf '\x90<worksheet xmlns="urn:s"><sheetData>\x01<row r="2"><c t="s"><v>3</v></c></row>\n\x01</sheetData><mergeCells/></worksheet>' > "$seeds/cut"
fi
fuzz_run sheet_pieces_fuzz "$seconds" -max_len=2048 -rss_limit_mb=2048 "$@"
