#!/usr/bin/env bash
# The search of one flipped bit under libFuzzer.
#   fuzz/run_bit_flip.sh [seconds] [more libFuzzer options]
source "$(dirname "$0")/common.sh"
seconds="${1:-600}"
shift || true
mkdir -p "$out/bit_flip-seeds"
fuzz_build bit_flip_fuzz fuzz/bit_flip_fuzz.cpp ziplib/bit_flip_search.cpp -lz
# Seeds: raw deflate streams of XML at several levels and strategies, two bytes naming a bit first.
/usr/bin/python3 - "$out/bit_flip-seeds" <<'PY'
import random, sys, zlib
folder = sys.argv[1]
rng = random.Random(3)
xml = "".join('<row r="%d"><c r="A%d"><v>%d</v></c></row>' % (i, i, rng.randrange(10**6)) for i in range(300)).encode()
n = 0
for level in (0, 1, 6, 9):
    for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        data = c.compress(xml[:4000]) + c.flush(zlib.Z_SYNC_FLUSH) + c.compress(xml[4000:]) + c.flush()
        for k in range(3):
            bit = rng.randrange(len(data) * 8)
            with open("%s/seed%02d" % (folder, n), "wb") as f:
                f.write(bytes([bit >> 8 & 255, bit & 255]) + data)
            n += 1
PY
fuzz_run bit_flip_fuzz "$seconds" -rss_limit_mb=2048 -timeout=20 -max_len=65536 "$@" bit_flip-seeds
